#include "support/tempdir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "base/filesys.h"
#include "platform/files.h"

namespace fenlio::testing {

TempDir::TempDir() : path_(platform::makeTemporaryFolder("fenlio-test-")) {
  if (path_.empty()) throw std::runtime_error("cannot make a temporary folder");
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(platform::pathFromUtf8(path_), ec);
}

// Read as the program reads, sharing the file with whoever holds it (a
// held lock file too, which Windows' own streams could not open).
std::string readFile(const std::string& path) { return files::readAll(path).value_or(""); }

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(platform::pathFromUtf8(path), std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::filesystem::path fsPath(const std::string& utf8) { return platform::pathFromUtf8(utf8); }

std::set<std::string> namesIn(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(platform::pathFromUtf8(folder))) {
    names.insert(platform::utf8FromPath(e.path().filename()));
  }
  return names;
}

}  // namespace fenlio::testing
