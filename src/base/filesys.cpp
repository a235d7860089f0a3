#include "base/filesys.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/files.h"
#include "platform/process.h"

namespace fenlio::files {

namespace {

std::string reasonOf(int err) { return describeErrno(err); }

std::string sizeText(std::uint64_t bytes) {
  if (bytes % limits::kMiB == 0) return std::to_string(bytes / limits::kMiB) + " MiB";
  return std::to_string(bytes) + " 字节";
}

std::optional<std::string> failRead(Error* error, Error::Code code, std::string message) {
  if (error != nullptr) *error = Error{code, std::move(message)};
  return std::nullopt;
}

}  // namespace

std::optional<std::string> readAll(const std::string& path, const SizeLimit& limit, Error* error) {
  using Code = Error::Code;
  using platform::FileKind;
  int err = 0;
  const auto file = platform::File::open(path, platform::File::Open::Read, &err);
  if (!file) {
    if (err == EISDIR) return failRead(error, Code::Folder, "这是一个文件夹");
    return failRead(error, err == ENOENT ? Code::Missing : Code::Unreadable, reasonOf(err));
  }
  const platform::FileStatus info = file->status();
  if (info.error != 0) return failRead(error, Code::Unreadable, reasonOf(info.error));
  if (info.kind == FileKind::Folder) return failRead(error, Code::Folder, "这是一个文件夹");
  if (info.kind == FileKind::Pipe) return failRead(error, Code::NotAFile, "这是一个管道，不是文件");
  if (info.kind == FileKind::Device) return failRead(error, Code::NotAFile, "这是一个设备，不是文件");
  if (info.kind != FileKind::Regular) return failRead(error, Code::NotAFile, "这不是普通文件");
  const std::string tooBig = "大于 " + sizeText(limit.bytes) + "，" +
                             (limit.kind.empty() ? std::string("文件") : std::string(limit.kind)) + "不会这么大";
  if (info.size > limit.bytes) return failRead(error, Code::TooBig, tooBig);

  std::string data;
  data.reserve(static_cast<std::size_t>(info.size));
  constexpr std::size_t kChunk = 64 * 1024;
  for (;;) {
    // The file may still grow while it is read: stop one byte past the limit.
    const std::uint64_t room = limit.bytes + 1 - data.size();
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, room));
    const std::size_t before = data.size();
    data.resize(before + want);
    const long long n = file->read(data.data() + before, want, &err);
    if (n < 0) {
      data.resize(before);
      return failRead(error, Code::Unreadable, reasonOf(err));
    }
    data.resize(before + static_cast<std::size_t>(n));
    if (n == 0) break;
    if (data.size() > limit.bytes) return failRead(error, Code::TooBig, tooBig);
  }
  return data;
}

std::optional<std::string> readAll(const std::string& path, std::string* error) {
  Error why;
  auto data = readAll(path, limits::kAnyFile, &why);
  if (!data && error != nullptr) *error = why.message;
  return data;
}

std::string finalTarget(const std::string& path) {
  namespace fs = std::filesystem;
  fs::path current = platform::pathFromUtf8(path);
  // As many hops as the kernel follows before it gives ELOOP.
  for (int hop = 0; hop < 40; ++hop) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(current, ec))) break;
    const fs::path target = fs::read_symlink(current, ec);
    if (ec) break;
    current = target.is_absolute() ? target : current.parent_path() / target;
  }
  return platform::utf8FromPath(current.lexically_normal());
}

namespace {

// Puts the finished temporary at `path`; with Existing::Keep never over a
// name that is taken, even one that appeared a moment ago.
int moveInto(const std::string& temp, const std::string& path, Existing existing) {
  if (existing == Existing::Replace) return platform::replaceFile(temp, path);
  return platform::moveWithoutReplacing(temp, path);
}

// A fresh name beside the file: <file>.tmp<pid>_<n>, the form the clean-up
// of stale temporaries knows.
std::string temporaryFor(const std::string& target) {
  static std::atomic<unsigned> counter{0};
  return target + ".tmp" + std::to_string(platform::processId()) + "_" + std::to_string(counter++);
}

// Gives the finished temporary the mode and owner of the file it replaces,
// flushes it to disk and closes it (whatever fails); 0 or the errno of the
// failed step.
int finishTemporary(platform::File& file, const std::string& target, const char*& step) {
  int failed = 0;
  if (platform::fileStatus(target).kind == platform::FileKind::Regular) {
    // A private list stays private: the new file takes the old one's mode
    // and, where allowed (root, or the same owner), its owner and group.
    step = "无法保留原文件的权限";
    failed = file.takeModeOf(target);
  }
  if (failed == 0) {
    step = "无法写到磁盘上";
    failed = file.flush();
  }
  if (const int closed = file.close(); closed != 0 && failed == 0) {
    step = "无法写到磁盘上";
    failed = closed;
  }
  return failed;
}

}  // namespace

bool writeAtomically(const std::string& path, std::string_view bytes, std::string* error, Existing existing,
                     bool* alreadyThere) {
  if (alreadyThere != nullptr) *alreadyThere = false;
  // Through a link the file it points to is written; the link stays a link.
  // (Kept names are checked as given: a link there is a name taken.)
  const std::string target = existing == Existing::Replace ? finalTarget(path) : path;
  const std::string temp = temporaryFor(target);
  auto fail = [&](const char* what, int err) {
    if (error != nullptr) *error = std::string(what) + "：" + describeErrno(err);
    return false;
  };
  int err = 0;
  auto file = platform::File::open(temp, platform::File::Open::CreateNew, &err);
  if (!file) return fail("无法创建", err);
  if ((err = file->write(bytes)) != 0) {
    file.reset();
    platform::removeFile(temp);
    return fail("无法写入", err);
  }
  const char* step = "";
  if (const int finished = finishTemporary(*file, target, step); finished != 0) {
    platform::removeFile(temp);
    return fail(step, finished);
  }
  if (const int moved = moveInto(temp, target, existing); moved != 0) {
    platform::removeFile(temp);
    if (moved == EEXIST && alreadyThere != nullptr) *alreadyThere = true;
    return fail(moved == EEXIST ? "无法放到原处" : "无法替换原文件", moved);
  }
  return true;
}

bool writeAtomicallyBy(const std::string& path, const std::function<bool(const std::string& temporary, std::string* why)>& make,
                       std::string* error) {
  const std::string target = finalTarget(path);
  const std::string temp = temporaryFor(target);
  auto fail = [&](const std::string& what) {
    platform::removeFile(temp);
    if (error != nullptr) *error = what;
    return false;
  };
  // The name is taken first, so the writer never writes into a file that
  // was already there under it.
  int err = 0;
  auto file = platform::File::open(temp, platform::File::Open::CreateNew, &err);
  if (!file) {
    if (error != nullptr) *error = "无法创建：" + describeErrno(err);
    return false;
  }
  file.reset();
  if (std::string why; !make(temp, &why)) return fail(why);
  file = platform::File::open(temp, platform::File::Open::Append, &err);
  if (!file) return fail("无法写到磁盘上：" + describeErrno(err));
  const char* step = "";
  if (const int finished = finishTemporary(*file, target, step); finished != 0) {
    return fail(std::string(step) + "：" + describeErrno(finished));
  }
  if (const int moved = moveInto(temp, target, Existing::Replace); moved != 0) {
    return fail("无法替换原文件：" + describeErrno(moved));
  }
  return true;
}

namespace {

// The pid in a name <name>.tmp<pid>_<n> or <name>.part<pid>_<n>, or 0 when
// the name has neither form; `target` receives <name>.
long temporaryOwner(const std::string& name, std::string& target) {
  for (const std::string_view mark : {std::string_view(".tmp"), std::string_view(".part")}) {
    const std::size_t at = name.rfind(mark);
    if (at == std::string::npos || at == 0) continue;
    const std::string_view rest = std::string_view(name).substr(at + mark.size());
    const std::size_t underscore = rest.find('_');
    if (underscore == 0 || underscore == std::string_view::npos || underscore + 1 == rest.size()) continue;
    const auto digits = [](std::string_view s) {
      return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    const std::string_view pid = rest.substr(0, underscore);
    if (!digits(pid) || !digits(rest.substr(underscore + 1)) || pid.size() > 9) continue;
    target = name.substr(0, at);
    return std::strtol(std::string(pid).c_str(), nullptr, 10);
  }
  return 0;
}

// The process that named a temporary is gone, or its number was handed
// out again (under wine at once) to one that started after the file was last written.
bool ownerGone(const std::filesystem::path& file, long owner) {
  if (platform::processGone(owner)) return true;
  std::error_code ec;
  const auto written = std::filesystem::last_write_time(file, ec);
  if (ec) return false;
  // Two seconds' margin: MinGW's library tells a file's time in whole seconds.
  const auto since = std::chrono::file_clock::to_sys(written).time_since_epoch() + std::chrono::seconds(2);
  return platform::processStartedAfter(owner, std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

}  // namespace

std::vector<std::string> removeStaleTemporaries(const std::string& folder,
                                                const std::function<bool(std::string_view name)>& ours,
                                                std::string* error) {
  namespace fs = std::filesystem;
  std::vector<std::string> removed;
  std::error_code ec;
  fs::directory_iterator it(platform::pathFromUtf8(folder.empty() ? std::string(".") : folder), ec);
  if (ec) {
    if (error != nullptr) *error = "无法列出文件夹 " + folder + " 中的文件：" + errnoDetail(ec.value());
    return removed;
  }
  while (it != fs::directory_iterator()) {
    const fs::path entry = it->path();
    std::string target;
    const long owner = temporaryOwner(platform::utf8FromPath(entry.filename()), target);
    std::error_code typeError;
    // Only plain files: a folder or link of that name is not one of ours.
    if (owner != 0 && ours(target) && ownerGone(entry, owner) &&
        fs::is_regular_file(fs::symlink_status(entry, typeError))) {
      std::error_code removeError;
      if (fs::remove(entry, removeError)) {
        removed.push_back(platform::utf8FromPath(entry));
      } else if (removeError && error != nullptr) {
        *error = platform::utf8FromPath(entry) + " 无法删除：" + errnoDetail(removeError.value());
      }
    }
    it.increment(ec);
    if (ec) {
      if (error != nullptr) *error = "无法列出文件夹 " + folder + " 中的文件：" + errnoDetail(ec.value());
      break;
    }
  }
  return removed;
}

std::vector<std::string> removeStaleTemporariesOf(const std::string& file, std::string* error) {
  const std::filesystem::path target = platform::pathFromUtf8(finalTarget(file));
  const std::string name = platform::utf8FromPath(target.filename());
  if (name.empty()) return {};
  const std::string folder = platform::utf8FromPath(target.parent_path());
  return removeStaleTemporaries(folder.empty() ? std::string(".") : folder,
                                [&name](std::string_view candidate) { return candidate == name; }, error);
}

std::string removedTemporaryLine(const std::string& path) {
  return "  已删除上次写入中断时留下的临时文件：" + path + "\r\n";
}

namespace {

// The common causes a user can act on, in their words; nothing for the rest.
const char* errnoPhrase(int err) {
  switch (err) {
    case EACCES:
    case EPERM:
      return "没有权限";
    case ENOENT:
      return "文件或文件夹不存在";
    case ENOSPC:
#ifdef EDQUOT  // quotas: not an errno value everywhere
    case EDQUOT:
#endif
      return "磁盘空间不足";
    case EROFS:
      return "磁盘只读";
    case ENOTDIR:
      return "路径中的某一部分不是文件夹";
    case EISDIR:
      return "这是一个文件夹";
    case ENAMETOOLONG:
      return "文件名太长";
    case EIO:
      return "磁盘读写出错";
    case EMFILE:
    case ENFILE:
      return "打开的文件太多";
    case EEXIST:
      return "已有同名的文件";
    case ELOOP:
      return "这是一个符号链接";
    case EBUSY:
    case ETXTBSY:
      return "文件正被使用";
    case EXDEV:
      return "不能跨磁盘移动";
    default:
      return nullptr;
  }
}

}  // namespace

std::string describeErrno(int err) {
  if (const char* phrase = errnoPhrase(err)) return phrase;
  return "系统错误 " + std::to_string(err);
}

std::string errnoDetail(int err) {
  return describeErrno(err) + "（" + std::generic_category().message(err) + "）";
}

std::string errorCodeDetail(const std::error_code& ec) {
  if (ec.category() == std::generic_category()) return errnoDetail(ec.value());
  // Mapped where the library knows the errno it stands for.
  if (const std::error_condition c = ec.default_error_condition(); c.category() == std::generic_category()) {
    return describeErrno(c.value()) + "（" + ec.message() + "）";
  }
  return "系统错误 " + std::to_string(ec.value()) + "（" + ec.message() + "）";
}

bool flushFile(const std::string& path, std::string* error) {
  const int err = platform::flushFile(path);
  if (err != 0 && error != nullptr) *error = describeErrno(err);
  return err == 0;
}

bool flushFolder(const std::string& path, std::string* error) {
  const int err = platform::flushFolder(path);
  if (err != 0 && error != nullptr) *error = describeErrno(err);
  return err == 0;
}

bool makeDirectories(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path folder = platform::pathFromUtf8(path);
  std::filesystem::create_directories(folder, ec);
  return std::filesystem::is_directory(folder, ec);
}

bool isDirectory(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_directory(platform::pathFromUtf8(path), ec);
}

bool exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(platform::pathFromUtf8(path), ec);
}

}  // namespace fenlio::files
