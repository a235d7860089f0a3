/*
 * Splits a package path into folder and base name, and completes a chosen path that has no
 * extension.
 */
#include "app/package_path.h"

namespace fenlio::app {

PackageTarget derivePackageTarget(const std::string& path) {
  PackageTarget target;
  const std::size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  target.directory = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  // The first dot counts, not the last: "/data/item.v2.csv" gives the directory "/data/" and the
  // base name "item".
  const std::size_t dot = name.find('.');
  // A name without "." has no base name: the caller refuses it.
  target.baseName = dot == std::string::npos ? std::string() : name.substr(0, dot);
  return target;
}

std::string completeChosenPath(const std::string& chosen) {
  if (chosen.find('.') == std::string::npos) return chosen + ".csv";
  return chosen;
}

}  // namespace fenlio::app
