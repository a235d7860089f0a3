/*
 * Splits a package path into folder, base name and picture folder, and finds what on disk stands
 * in the way of writing there. packagePlace works from the text of the path and the current
 * folder; packageTargetProblem takes its result and returns the first obstacle it meets, so the
 * folder is tested before the names and the targets.
 */
#include "run/package_place.h"

#include <cerrno>
#include <climits>
#include <filesystem>
#include <system_error>

#include "base/filesys.h"
#include "base/timetext.h"
#include "platform/files.h"

namespace fenlio::engine {

namespace {
// Whether the nearest part of `dir` that is there is no folder: the path
// runs through a file.
bool runsThroughFile(const std::filesystem::path& dir) {
  std::error_code ec;
  // Climbs towards the root until a part exists. For "/a/f.txt/b" with a file f.txt, "b" is not
  // there and f.txt then answers true.
  for (std::filesystem::path p = dir; !p.empty(); p = p.parent_path()) {
    const std::filesystem::file_status s = std::filesystem::status(p, ec);
    if (std::filesystem::exists(s)) return !std::filesystem::is_directory(s);
    // The root is its own parent, so the climb would not end there without this.
    if (p == p.parent_path()) break;
  }
  return false;
}
}  // namespace

std::optional<PackagePlace> packagePlace(const std::string& packagePath) {
  if (packagePath.empty()) return std::nullopt;
  PackagePlace place;
  const std::size_t slash = packagePath.find_last_of(platform::pathSeparators());
  // The separator stays with the directory: "out/a.b.csv" gives "out/" and the base name "a".
  place.directory = slash == std::string::npos ? std::string() : packagePath.substr(0, slash + 1);
  const std::string file = slash == std::string::npos ? packagePath : packagePath.substr(slash + 1);
  place.baseName = file.substr(0, file.find('.'));
  // Refuses a path that ends in a separator and a name that begins with a dot, such as ".csv".
  if (place.baseName.empty()) return std::nullopt;
  // The folder as the seller named it, links and all: the description's
  // references carry it. Whether two names are one folder is asked of the
  // folders themselves (sameFolder).
  std::error_code ec;
  auto directory =
      std::filesystem::absolute(platform::pathFromUtf8(place.directory.empty() ? std::string(".") : place.directory), ec);
  if (ec) return std::nullopt;
  place.pictureFolder = platform::utf8FromPath((directory / platform::pathFromUtf8(place.baseName)).lexically_normal());
  return place;
}

std::optional<std::string> packageTargetProblem(const std::string& packagePath, const PackagePlace& place) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path file = fs::absolute(platform::pathFromUtf8(packagePath), ec);
  if (ec) return "数据包路径无法使用：" + packagePath;
  const fs::path dir = file.parent_path();
  const std::string dirText = platform::utf8FromPath(dir);
  const std::string fileText = platform::utf8FromPath(file);
  const std::string fileName = platform::utf8FromPath(file.filename());
  if (!fs::is_directory(dir, ec)) {
    // Said as a write there would say it.
    if (runsThroughFile(dir)) return "数据包所在的文件夹无法使用：" + dirText + "（" + files::describeErrno(ENOTDIR) + "）";
    return "数据包所在的文件夹不存在：" + dirText;
  }
  if (int err = 0; !platform::folderWritable(dirText, &err)) {
    return "数据包所在的文件夹无法写入：" + dirText + "（" + files::describeErrno(err) + "）";
  }
  const long nameMax = platform::longestNameIn(dirText);
  // 255 stands in when no limit is reported. With it, a name of 231 bytes still passes and one of
  // 232 does not.
  const auto limit = static_cast<std::size_t>(nameMax > 0 ? nameMax : 255);
  // Temporary names add a few bytes to the package's own name.
  if (fileName.size() + 24 > limit || place.baseName.size() + 24 > limit) {
    return "数据包文件名太长：" + fileName;
  }
  // The description pictures go two levels below the picture folder.
  if (static_cast<long>(place.pictureFolder.size()) + 256 >= platform::longestPath()) return "数据包路径太长：" + fileText;
  // A target that does not exist yet passes both tests below, and so does a regular file.
  const fs::file_status target = fs::status(file, ec);
  if (fs::is_directory(target)) return "数据包路径是一个文件夹：" + fileText;
  if (fs::exists(target) && !fs::is_regular_file(target)) return "数据包路径不是普通文件：" + fileText;
  const fs::file_status pictures = fs::status(platform::pathFromUtf8(place.pictureFolder), ec);
  if (fs::exists(pictures) && !fs::is_directory(pictures)) {
    return "图片文件夹的位置已有同名文件：" + place.pictureFolder;
  }
  // Only an existing picture folder is tested; one not there yet is no problem.
  if (int err = 0; fs::is_directory(pictures) && !platform::folderWritable(place.pictureFolder, &err)) {
    return "图片文件夹无法写入：" + place.pictureFolder + "（" + files::describeErrno(err) + "）";
  }
  return std::nullopt;
}

bool sameFolder(const std::string& a, const std::string& b) {
  if (a == b) return true;
  std::error_code ec;
  // An error, as for a path that does not exist, counts as two different folders.
  return std::filesystem::equivalent(platform::pathFromUtf8(a), platform::pathFromUtf8(b), ec) && !ec;
}

std::string freshDefaultPackagePath(const std::string& dir) {
  long long seconds = std::stoll(EpochTimeText(true));
  std::string base = dir;
  if (!base.empty() && platform::pathSeparators().find(base.back()) == std::string_view::npos) base += '/';
  for (;;) {
    const std::string path = base + "csv" + std::to_string(seconds) + ".csv";
    std::error_code ec;
    // The picture folder's name must be free too: with "csv100" present and no "csv100.csv", the
    // next try is 101.
    if (!std::filesystem::exists(platform::pathFromUtf8(path), ec) &&
        !std::filesystem::exists(platform::pathFromUtf8(base + "csv" + std::to_string(seconds)), ec)) {
      return path;
    }
    ++seconds;
  }
}

}  // namespace fenlio::engine
