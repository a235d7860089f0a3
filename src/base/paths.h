#pragma once
// Where the program's own files go. Files the program keeps beside itself
// go there when that folder is writable; an installed program (in a folder
// users cannot write) uses the user's configuration and data folders.
#include <string>

namespace fenlio::paths {

// The folder holding the running program file.
std::string programDir();
// Beside the program when writable, else $XDG_CONFIG_HOME/fenlio (~/.config/fenlio).
std::string configDir();
// Beside the program when writable, else $XDG_DATA_HOME/fenlio (~/.local/share/fenlio).
std::string dataDir();

// configDir() + "/options/options.ini".
std::string defaultOptionsPath();
// The folder of a path: everything before its last "/" (or "." when none).
std::string parentOf(const std::string& path);
std::string join(const std::string& dir, const std::string& name);

// For tests: pretend the program lives in `dir` (empty restores the real one).
void overrideProgramDir(const std::string& dir);

}  // namespace fenlio::paths
