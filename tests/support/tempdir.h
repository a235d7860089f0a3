#pragma once
#include <filesystem>
#include <set>
#include <string>

namespace fenlio::testing {

// A fresh folder under the system's temporary folder, removed with its
// content when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);
// A path for the library's file calls from a UTF-8 name (a plain string
// would be read in the ANSI code page on Windows); a path stays as it is.
std::filesystem::path fsPath(const std::string& utf8);
inline const std::filesystem::path& fsPath(const std::filesystem::path& path) { return path; }

// Removes the folder and what it holds, as far as it can, at once. Not
// std::filesystem::remove_all: MinGW's retries, for ever, an entry that was
// renamed away between its reading of the folder and its removal (seen
// under wine while a run renamed its pictures into place).
void removeTree(const std::string& folder);

// The names of the folder's entries.
std::set<std::string> namesIn(const std::string& folder);

}  // namespace fenlio::testing
