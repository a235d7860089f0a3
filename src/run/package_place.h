#pragma once
// Where a data package and its picture folder go, and whether they can go
// there.
#include <optional>
#include <string>

namespace fenlio::engine {

// Where a package goes: the directory (up to and including the last "/"),
// the base name (the file name up to its first ".") and the picture folder
// (directory + base name, absolute, as the path names it: through a linked
// folder, the link). Nothing when the path or the base name is empty.
struct PackagePlace {
  std::string directory;
  std::string baseName;
  std::string pictureFolder;
};
std::optional<PackagePlace> packagePlace(const std::string& packagePath);

// Why the package or its pictures could not be written where the path says,
// checked before the first request so that no run is spent on a package that
// cannot be saved: a missing or unwritable folder, a folder standing at the
// package's name, a file standing at the picture folder's name, a name longer
// than the file system takes. Nothing when the place is fine.
std::optional<std::string> packageTargetProblem(const std::string& packagePath, const PackagePlace& place);

// Whether two paths name one folder: the same text, or the same folder on
// disk however each reaches it.
bool sameFolder(const std::string& a, const std::string& b);

// "<dir>/csv<seconds>.csv" for the current time, one second later while such
// a file already exists, so a fresh default never names an existing package.
std::string freshDefaultPackagePath(const std::string& dir);

}  // namespace fenlio::engine
