#include "support/tempdir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/files.h"

namespace fenlio::testing {

TempDir::TempDir() : path_(platform::makeTemporaryFolder("fenlio-test-")) {
  if (path_.empty()) throw std::runtime_error("cannot make a temporary folder");
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(platform::pathFromUtf8(path_), ec);
}

std::string readFile(const std::string& path) {
  std::ifstream in(platform::pathFromUtf8(path), std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(platform::pathFromUtf8(path), std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::set<std::string> namesIn(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(platform::pathFromUtf8(folder))) {
    names.insert(platform::utf8FromPath(e.path().filename()));
  }
  return names;
}

}  // namespace fenlio::testing
