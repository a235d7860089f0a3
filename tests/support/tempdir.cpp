#include "support/tempdir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "base/filesys.h"
#include "platform/files.h"

namespace fenlio::testing {

TempDir::TempDir() : path_(platform::makeTemporaryFolder("fenlio-test-")) {
  if (path_.empty()) throw std::runtime_error("cannot make a temporary folder");
}

TempDir::~TempDir() { removeTree(path_); }

void removeTree(const std::string& folder) {
  namespace fs = std::filesystem;
  const fs::path root = platform::pathFromUtf8(folder);
  // A few passes: what was open or appeared during one goes in the next.
  for (int pass = 0; pass < 3; ++pass) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(root, ec))) return;
    std::vector<fs::path> entries;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
      entries.push_back(it->path());
    }
    // Deepest first, so that each folder is empty when its turn comes.
    for (auto e = entries.rbegin(); e != entries.rend(); ++e) fs::remove(*e, ec);
    fs::remove(root, ec);
  }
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
