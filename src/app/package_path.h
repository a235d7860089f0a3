#pragma once
// The data package's path and the two values derived from it: the folder the
// picture folder goes into and the base name it is named after.
#include <string>

namespace fenlio::app {

struct PackageTarget {
  std::string directory;  // the path up to and including its last "/" (on Windows also "\\")
  std::string baseName;   // the file name after it, cut before its first "."
};

PackageTarget derivePackageTarget(const std::string& path);

// A chosen path gets ".csv" appended when it holds no "." anywhere.
std::string completeChosenPath(const std::string& chosen);

}  // namespace fenlio::app
