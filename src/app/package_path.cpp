#include "app/package_path.h"

#include "platform/files.h"

namespace fenlio::app {

PackageTarget derivePackageTarget(const std::string& path) {
  PackageTarget target;
  // On Windows "\\" ends a folder's name too: a path typed into the box has it.
  const std::size_t slash = path.find_last_of(platform::pathSeparators());
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  target.directory = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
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
