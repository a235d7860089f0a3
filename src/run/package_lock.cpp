#include "run/package_lock.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

#include "base/filesys.h"
#include "platform/files.h"
#include "platform/process.h"

namespace fenlio::engine {

namespace {

PackageLockError unusable(std::string why, int err = 0) {
  PackageLockError error;
  error.code = PackageLockError::Code::Unusable;
  error.message = std::move(why);
  error.systemError = err;
  return error;
}

// "<pid> <program>\n", the line a holder writes. False for anything else,
// and the pid is 0 when the line is not complete yet.
bool parseHolderLine(std::string_view text, long& pid, std::string& program) {
  pid = 0;
  program.clear();
  const std::size_t end = text.find('\n');
  if (end == std::string_view::npos || end + 1 != text.size()) return false;
  const std::string_view line = text.substr(0, end);
  const std::size_t blank = line.find(' ');
  if (blank == 0 || blank == std::string_view::npos || blank + 1 == line.size()) return false;
  const std::string digits(line.substr(0, blank));
  if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
  const long value = std::strtol(digits.c_str(), nullptr, 10);
  if (value <= 0) return false;
  pid = value;
  program = std::string(line.substr(blank + 1));
  return program.find_first_of(std::string_view("\0\r", 2)) == std::string::npos;
}

}  // namespace

std::string packageLockPathFor(const std::string& packagePath) { return packagePath + ".lock"; }

std::unique_ptr<PackageLock> PackageLock::acquire(const std::string& packagePath, PackageLockError* error) {
  const std::string path = packageLockPathFor(packagePath);
  const std::string line = std::to_string(platform::processId()) + " " + platform::programName() + "\n";
  platform::LockFile::Outcome outcome{};
  std::string holder;
  int err = 0;
  // A lock file of ours that nobody holds was left by a holder killed
  // outright; anything else found there is another program's.
  auto ours = [](std::string_view contents) {
    long pid = 0;
    std::string program;
    return parseHolderLine(contents, pid, program);
  };
  auto held = platform::LockFile::take(path, line, ours, outcome, holder, err);
  // A holder that has just made the file writes its line a moment later:
  // wait for it briefly, so that the refusal can name the holder.
  for (int wait = 0; !held && outcome == platform::LockFile::Outcome::Held && holder.empty() && wait < 40; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    held = platform::LockFile::take(path, line, ours, outcome, holder, err);
  }
  if (held) return std::unique_ptr<PackageLock>(new PackageLock(path, std::move(held)));
  PackageLockError why;
  if (outcome == platform::LockFile::Outcome::Held) {
    why.code = PackageLockError::Code::Held;
    parseHolderLine(holder, why.holderPid, why.holderProgram);
  } else if (err == EAGAIN) {
    why = unusable("the lock file keeps being replaced");
  } else {
    why = unusable(std::strerror(err), err);
  }
  if (error != nullptr) *error = std::move(why);
  return nullptr;
}

PackageLock::PackageLock(std::string path, std::unique_ptr<platform::LockFile> held)
    : path_(std::move(path)), held_(std::move(held)) {}

PackageLock::~PackageLock() = default;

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
  const bool folderRefuses = err == EACCES || err == EPERM || err == EROFS || err == ENOSPC || err == ENOENT ||
#ifdef EDQUOT  // quotas: not an errno value everywhere
                             err == EDQUOT ||
#endif
                             err == ENOTDIR;
  if (folderRefuses) {
    const std::size_t slash = packagePath.find_last_of(platform::pathSeparators());
    const std::string folder = slash == std::string::npos ? std::string("当前文件夹") : packagePath.substr(0, slash + 1);
    return "数据包所在的文件夹无法写入：" + folder + "（" + files::describeErrno(err) + "）";
  }
  // Something else stands at the lock file's name: that is what to move.
  return "数据包旁边的 " + packageLockPathFor(packagePath) + " 不能用作锁文件（" +
         (err != 0 ? files::describeErrno(err) : std::string("它一直被别的程序替换")) + "），请移走它或另选一个文件！";
}

}  // namespace fenlio::engine
