#include "base/filesys.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace fenlio::files {

namespace {

std::string reasonOf(int err) { return describeErrno(err); }

std::string sizeText(std::uint64_t bytes) {
  if (bytes % limits::kMiB == 0) return std::to_string(bytes / limits::kMiB) + " MiB";
  return std::to_string(bytes) + " bytes";
}

std::optional<std::string> failRead(Error* error, Error::Code code, std::string message) {
  if (error != nullptr) *error = Error{code, std::move(message)};
  return std::nullopt;
}

// Closes the descriptor when the read is over, whichever way it ends.
struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::optional<std::string> readAll(const std::string& path, const SizeLimit& limit, Error* error) {
  using Code = Error::Code;
  // Not blocking on open: a pipe without a writer would wait for one forever.
  const Descriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
  if (file.fd < 0) {
    const int err = errno;
    return failRead(error, err == ENOENT ? Code::Missing : Code::Unreadable, reasonOf(err));
  }
  struct stat info {};
  if (::fstat(file.fd, &info) != 0) return failRead(error, Code::Unreadable, reasonOf(errno));
  if (S_ISDIR(info.st_mode)) return failRead(error, Code::Folder, "is a folder");
  if (S_ISFIFO(info.st_mode)) return failRead(error, Code::NotAFile, "is a pipe, not a file");
  if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) return failRead(error, Code::NotAFile, "is a device, not a file");
  if (!S_ISREG(info.st_mode)) return failRead(error, Code::NotAFile, "is not a regular file");
  const std::string tooBig = "holds more than " + sizeText(limit.bytes) + ", too much for " +
                             (limit.kind.empty() ? std::string("a file") : std::string(limit.kind));
  if (static_cast<std::uint64_t>(info.st_size) > limit.bytes) {
    return failRead(error, Code::TooBig, tooBig);
  }
  // From here on reads wait for data as usual.
  const int flags = ::fcntl(file.fd, F_GETFL);
  if (flags < 0 || ::fcntl(file.fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return failRead(error, Code::Unreadable, reasonOf(errno));
  }

  std::string data;
  data.reserve(static_cast<std::size_t>(info.st_size));
  constexpr std::size_t kChunk = 64 * 1024;
  for (;;) {
    // The file may still grow while it is read: stop one byte past the limit.
    const std::uint64_t room = limit.bytes + 1 - data.size();
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, room));
    const std::size_t before = data.size();
    data.resize(before + want);
    const ssize_t n = ::read(file.fd, data.data() + before, want);
    if (n < 0) {
      data.resize(before);
      if (errno == EINTR) continue;
      return failRead(error, Code::Unreadable, reasonOf(errno));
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
  fs::path current(path);
  // As many hops as the kernel follows before it gives ELOOP.
  for (int hop = 0; hop < 40; ++hop) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(current, ec))) break;
    const fs::path target = fs::read_symlink(current, ec);
    if (ec) break;
    current = target.is_absolute() ? target : current.parent_path() / target;
  }
  return current.lexically_normal().string();
}

namespace {

// Puts the finished temporary at `path`; with Existing::Keep never over a
// name that is taken, even one that appeared a moment ago.
int moveInto(const std::string& temp, const std::string& path, Existing existing) {
  if (existing == Existing::Replace) return ::rename(temp.c_str(), path.c_str()) == 0 ? 0 : errno;
  if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // File systems without the flag: a hard link is refused on a taken name too.
  if (::link(temp.c_str(), path.c_str()) != 0) return errno;
  ::unlink(temp.c_str());
  return 0;
}

// A fresh name beside the file: <file>.tmp<pid>_<n>, the form the clean-up
// of stale temporaries knows.
std::string temporaryFor(const std::string& target) {
  static std::atomic<unsigned> counter{0};
  return target + ".tmp" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
}

// Gives the finished temporary the mode and owner of the file it replaces,
// flushes it to disk and closes it (whatever fails); 0 or the errno of the
// failed step.
int finishTemporary(int fd, const std::string& target, const char*& step) {
  int failed = 0;
  struct stat before {};
  if (::stat(target.c_str(), &before) == 0 && S_ISREG(before.st_mode)) {
    // A private list stays private: the new file takes the old one's mode
    // and, where allowed (root, or the same owner), its owner and group.
    step = "无法保留原文件的所有者";
    if (::fchown(fd, before.st_uid, before.st_gid) != 0 && errno != EPERM) failed = errno;
    if (failed == 0) {
      step = "无法保留原文件的权限";
      if (::fchmod(fd, before.st_mode & 07777) != 0) failed = errno;
    }
  }
  if (failed == 0) {
    step = "无法写到磁盘上";
    if (::fsync(fd) != 0) failed = errno;
  }
  if (::close(fd) != 0 && failed == 0) {
    step = "无法写到磁盘上";
    failed = errno;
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
  auto fail = [&](const char* what) {
    if (error != nullptr) *error = std::string(what) + "：" + describeErrno(errno);
    return false;
  };
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return fail("无法创建");
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int saved = errno;
      ::close(fd);
      ::unlink(temp.c_str());
      errno = saved;
      return fail("无法写入");
    }
    done += static_cast<std::size_t>(n);
  }
  const char* step = "";
  if (const int finished = finishTemporary(fd, target, step); finished != 0) {
    ::unlink(temp.c_str());
    errno = finished;
    return fail(step);
  }
  if (const int moved = moveInto(temp, target, existing); moved != 0) {
    ::unlink(temp.c_str());
    errno = moved;
    if (moved == EEXIST && alreadyThere != nullptr) *alreadyThere = true;
    return fail(moved == EEXIST ? "无法放到原处" : "无法替换原文件");
  }
  return true;
}

bool writeAtomicallyBy(const std::string& path, const std::function<bool(const std::string& temporary, std::string* why)>& make,
                       std::string* error) {
  const std::string target = finalTarget(path);
  const std::string temp = temporaryFor(target);
  auto fail = [&](const std::string& what) {
    ::unlink(temp.c_str());
    if (error != nullptr) *error = what;
    return false;
  };
  // The name is taken first, so the writer never writes into a file that
  // was already there under it.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (error != nullptr) *error = "无法创建：" + describeErrno(errno);
    return false;
  }
  ::close(fd);
  if (std::string why; !make(temp, &why)) return fail(why);
  fd = ::open(temp.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return fail("无法写到磁盘上：" + describeErrno(errno));
  const char* step = "";
  if (const int finished = finishTemporary(fd, target, step); finished != 0) {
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

// True only when the process certainly no longer exists.
bool processGone(long pid) {
  if (pid <= 1 || pid == static_cast<long>(::getpid())) return false;
  // EPERM: it exists and belongs to someone else.
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

}  // namespace

std::vector<std::string> removeStaleTemporaries(const std::string& folder,
                                                const std::function<bool(std::string_view name)>& ours,
                                                std::string* error) {
  namespace fs = std::filesystem;
  std::vector<std::string> removed;
  std::error_code ec;
  fs::directory_iterator it(folder.empty() ? fs::path(".") : fs::path(folder), ec);
  if (ec) {
    if (error != nullptr) *error = "无法列出文件夹 " + folder + " 中的文件：" + errnoDetail(ec.value());
    return removed;
  }
  while (it != fs::directory_iterator()) {
    const fs::path entry = it->path();
    std::string target;
    const long owner = temporaryOwner(entry.filename().string(), target);
    std::error_code typeError;
    // Only plain files: a folder or link of that name is not one of ours.
    if (owner != 0 && ours(target) && processGone(owner) &&
        fs::is_regular_file(fs::symlink_status(entry, typeError))) {
      std::error_code removeError;
      if (fs::remove(entry, removeError)) {
        removed.push_back(entry.string());
      } else if (removeError && error != nullptr) {
        *error = entry.string() + " 无法删除：" + errnoDetail(removeError.value());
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
  const std::filesystem::path target(finalTarget(file));
  const std::string name = target.filename().string();
  if (name.empty()) return {};
  const std::string folder = target.parent_path().string();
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
    case EDQUOT:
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

namespace {
bool flushOpened(const std::string& path, int flags, std::string* error) {
  const int fd = ::open(path.c_str(), flags | O_RDONLY | O_CLOEXEC);
  const int err = fd < 0 ? errno : (::fsync(fd) == 0 ? 0 : errno);
  if (fd >= 0) ::close(fd);
  if (err != 0 && error != nullptr) *error = describeErrno(err);
  return err == 0;
}
}  // namespace

bool flushFile(const std::string& path, std::string* error) { return flushOpened(path, 0, error); }

bool flushFolder(const std::string& path, std::string* error) { return flushOpened(path, O_DIRECTORY, error); }

bool makeDirectories(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  return std::filesystem::is_directory(path, ec);
}

bool isDirectory(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

bool exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

}  // namespace fenlio::files
