#pragma once
// A package file read back row by row, never whole: a package may be far
// larger than memory should hold.
#include <cstdint>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "report/package_check.h"

namespace fenlio::repair {

// 4 or 5 when the file begins with that layout's header; nothing otherwise
// (reads only the header's length).
std::optional<int> layoutOfFile(const std::string& path);

class PackageReader {
 public:
  // Opens the file and reads its header; false (with `error` in words) when
  // it cannot be read or is no package of either layout.
  bool open(const std::string& path, std::string* error);
  int layout() const { return layout_; }
  // The next row's bytes (GBK, ending CR LF; a quoted field may hold line
  // breaks). False at the end, or with `error()` set when a row is larger
  // than any row of a package can be or the file ends inside one.
  bool next(std::string& row);
  const std::string& error() const { return error_; }

 private:
  bool fill();
  std::ifstream in_;
  std::string buffer_;
  std::size_t pos_ = 0;
  int layout_ = 0;
  std::string error_;
};

// The largest row a package may hold.
constexpr std::size_t kMaxRowBytes = 64u * 1024 * 1024;

struct FileCheck {
  bool package = false;  // false: not a package (see `error`)
  std::string error;
  int layout = 0;
  int rows = 0;
  std::vector<report::Finding> findings;
};
// Checks every row of the package at `path` with its picture folder beside
// it; each finding is handed to `found` as it is made, too.
FileCheck checkPackageFile(const std::string& path, const std::function<void(const report::Finding&)>& found = {});

}  // namespace fenlio::repair
