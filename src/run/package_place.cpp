#include "run/package_place.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <system_error>

#include "base/filesys.h"
#include "base/timetext.h"

namespace fenlio::engine {

std::optional<PackagePlace> packagePlace(const std::string& packagePath) {
  if (packagePath.empty()) return std::nullopt;
  PackagePlace place;
  const std::size_t slash = packagePath.rfind('/');
  place.directory = slash == std::string::npos ? std::string() : packagePath.substr(0, slash + 1);
  const std::string file = slash == std::string::npos ? packagePath : packagePath.substr(slash + 1);
  place.baseName = file.substr(0, file.find('.'));
  if (place.baseName.empty()) return std::nullopt;
  // The folder as the seller named it, links and all: the description's
  // references carry it. Whether two names are one folder is asked of the
  // folders themselves (sameFolder).
  std::error_code ec;
  auto directory = std::filesystem::absolute(place.directory.empty() ? std::string(".") : place.directory, ec);
  if (ec) return std::nullopt;
  place.pictureFolder = (directory / place.baseName).lexically_normal().string();
  return place;
}

std::optional<std::string> packageTargetProblem(const std::string& packagePath, const PackagePlace& place) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path file = fs::absolute(packagePath, ec);
  if (ec) return "数据包路径无法使用：" + packagePath;
  const fs::path dir = file.parent_path();
  if (!fs::is_directory(dir, ec)) return "数据包所在的文件夹不存在：" + dir.string();
  if (::access(dir.c_str(), W_OK | X_OK) != 0) {
    return "数据包所在的文件夹无法写入：" + dir.string() + "（" + files::describeErrno(errno) + "）";
  }
  const long nameMax = ::pathconf(dir.c_str(), _PC_NAME_MAX);
  const auto limit = static_cast<std::size_t>(nameMax > 0 ? nameMax : 255);
  // Temporary names add a few bytes to the package's own name.
  if (file.filename().string().size() + 24 > limit || place.baseName.size() + 24 > limit) {
    return "数据包文件名太长：" + file.filename().string();
  }
  // The description pictures go two levels below the picture folder.
  if (place.pictureFolder.size() + 256 >= PATH_MAX) return "数据包路径太长：" + file.string();
  const fs::file_status target = fs::status(file, ec);
  if (fs::is_directory(target)) return "数据包路径是一个文件夹：" + file.string();
  if (fs::exists(target) && !fs::is_regular_file(target)) return "数据包路径不是普通文件：" + file.string();
  const fs::file_status pictures = fs::status(place.pictureFolder, ec);
  if (fs::exists(pictures) && !fs::is_directory(pictures)) {
    return "图片文件夹的位置已有同名文件：" + place.pictureFolder;
  }
  if (fs::is_directory(pictures) && ::access(place.pictureFolder.c_str(), W_OK | X_OK) != 0) {
    return "图片文件夹无法写入：" + place.pictureFolder + "（" + files::describeErrno(errno) + "）";
  }
  return std::nullopt;
}

bool sameFolder(const std::string& a, const std::string& b) {
  if (a == b) return true;
  std::error_code ec;
  return std::filesystem::equivalent(a, b, ec) && !ec;
}

std::string freshDefaultPackagePath(const std::string& dir) {
  long long seconds = std::stoll(EpochTimeText(true));
  std::string base = dir;
  if (!base.empty() && base.back() != '/') base += '/';
  for (;;) {
    const std::string path = base + "csv" + std::to_string(seconds) + ".csv";
    std::error_code ec;
    if (!std::filesystem::exists(path, ec) && !std::filesystem::exists(base + "csv" + std::to_string(seconds), ec)) {
      return path;
    }
    ++seconds;
  }
}

}  // namespace fenlio::engine
