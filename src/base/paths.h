#pragma once
// Where the program's own files go. A program run from a build or portable
// folder (deploy.ini beside it, the folder writable) keeps its files there;
// an installed program keeps them in the user's configuration and data
// folders. Whether the program's folder can be written alone says nothing:
// root can write /usr/bin.
#include <string>

namespace fenlio::paths {

// The folder holding the running program file.
std::string programDir();
// True when the program keeps its files beside itself: deploy.ini lies beside
// the program and that folder can be written.
bool keepsFilesBesideProgram();

// $XDG_CONFIG_HOME/fenlio, else ~/.config/fenlio; empty when no home folder is known.
std::string userConfigDir();
// $XDG_DATA_HOME/fenlio, else ~/.local/share/fenlio; empty when no home folder is known.
std::string userDataDir();

// Beside the program when it keeps its files there, else userConfigDir().
std::string configDir();
// Beside the program when it keeps its files there, else userDataDir().
std::string dataDir();

// configDir() + "/options/options.ini" (with the folder's separator).
std::string defaultOptionsPath();
// The folder of a path: everything before its last "/" (or "." when none).
std::string parentOf(const std::string& path);
// `dir` + "/" + `name`, with the separator `dir` already uses last (on
// Windows a backslash in a folder the system named): a path the program
// keeps with "/", and so anything stored, is joined as before.
std::string join(const std::string& dir, const std::string& name);

// For tests: pretend the program lives in `dir` (empty restores the real one).
void overrideProgramDir(const std::string& dir);

}  // namespace fenlio::paths
