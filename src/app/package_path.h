#pragma once
// The data package's path and the two values derived from it: the folder the
// picture folder goes into and the base name it is named after.
#include <string>

namespace fenlio::app {

struct PackageTarget {
  std::string directory;  // the path up to and including its last "/"
  std::string baseName;   // the file name after the last "/", cut before its first "."
};

PackageTarget derivePackageTarget(const std::string& path);

// The path proposed at start-up: the run directory, "/csv", the epoch
// seconds and ".csv" (a file in the run directory, not a folder "csv").
std::string defaultPackagePath(const std::string& runDirectory, const std::string& epochSeconds);

// A chosen path gets ".csv" appended when it holds no "." anywhere.
std::string completeChosenPath(const std::string& chosen);

}  // namespace fenlio::app
