#include "run/package_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "base/filesys.h"

namespace fenlio::engine {

namespace {

PackageLockError unusable(std::string why, int err = 0) {
  PackageLockError error;
  error.code = PackageLockError::Code::Unusable;
  error.message = std::move(why);
  error.systemError = err;
  return error;
}

PackageLockError unusable(int err) { return unusable(std::strerror(err), err); }

// "<pid> <program>\n" as the holder wrote it; a short read (the holder has
// just taken the lock) leaves the holder unnamed.
void readHolder(int fd, PackageLockError& error) {
  char buffer[256];
  const ssize_t n = ::pread(fd, buffer, sizeof buffer - 1, 0);
  if (n <= 0) return;
  const std::string_view text(buffer, static_cast<std::size_t>(n));
  const std::size_t end = text.find('\n');
  if (end == std::string_view::npos) return;
  const std::string_view line = text.substr(0, end);
  const std::size_t blank = line.find(' ');
  const std::string pid(line.substr(0, blank));
  char* rest = nullptr;
  const long value = std::strtol(pid.c_str(), &rest, 10);
  if (pid.empty() || rest == nullptr || *rest != '\0' || value <= 0) return;
  error.holderPid = value;
  if (blank != std::string_view::npos) error.holderProgram = std::string(line.substr(blank + 1));
}

}  // namespace

std::string packageLockPathFor(const std::string& packagePath) { return packagePath + ".lock"; }

std::unique_ptr<PackageLock> PackageLock::acquire(const std::string& packagePath, PackageLockError* error) {
  const std::string path = packageLockPathFor(packagePath);
  auto fail = [&](PackageLockError why) -> std::unique_ptr<PackageLock> {
    if (error != nullptr) *error = std::move(why);
    return nullptr;
  };
  // A holder that lets go removes the file; one that opened it just before
  // finds its file gone from the path and tries again with the new one.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return fail(unusable(errno));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int err = errno;
      PackageLockError why = unusable(err);
      if (err == EWOULDBLOCK) {
        why.code = PackageLockError::Code::Held;
        why.message.clear();
        readHolder(fd, why);
      }
      ::close(fd);
      return fail(std::move(why));
    }
    struct stat held {};
    struct stat named {};
    if (::fstat(fd, &held) != 0 || ::stat(path.c_str(), &named) != 0 || held.st_ino != named.st_ino ||
        held.st_dev != named.st_dev) {
      ::close(fd);
      continue;
    }
    // Whatever a dead holder wrote gives way to this process's line.
    const std::string line = std::to_string(::getpid()) + " " + program_invocation_short_name + "\n";
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, line.data(), line.size(), 0) != static_cast<ssize_t>(line.size())) {
      const int err = errno;
      ::unlink(path.c_str());
      ::close(fd);
      return fail(unusable(err));
    }
    return std::unique_ptr<PackageLock>(new PackageLock(path, fd));
  }
  return fail(unusable("the lock file keeps being replaced"));
}

PackageLock::~PackageLock() {
  // Removed while still held, so nobody locks a file about to vanish.
  ::unlink(path_.c_str());
  ::close(fd_);
}

std::string packageLockText(const std::string& packagePath, const PackageLockError& error) {
  if (error.code == PackageLockError::Code::Held) {
    std::string who = "另一个程序";
    if (error.holderPid > 0) {
      who += "（" + (error.holderProgram.empty() ? std::string() : error.holderProgram + "，") + "进程 " +
             std::to_string(error.holderPid) + "）";
    }
    return who + "正在生成数据包 " + packagePath + "，请等它结束后再生成这个数据包，或另选一个文件！";
  }
  const int err = error.systemError;
  if (err == EACCES || err == EPERM || err == EROFS || err == ENOSPC || err == EDQUOT || err == ENOENT ||
      err == ENOTDIR) {
    const std::size_t slash = packagePath.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string("当前文件夹") : packagePath.substr(0, slash + 1);
    return "数据包所在的文件夹无法写入：" + folder + "（" + files::describeErrno(err) + "）";
  }
  // Something else stands at the lock file's name: that is what to move.
  return "数据包旁边的 " + packageLockPathFor(packagePath) + " 不能用作锁文件（" +
         (err != 0 ? files::describeErrno(err) : std::string("它一直被别的程序替换")) + "），请移走它或另选一个文件！";
}

}  // namespace fenlio::engine
