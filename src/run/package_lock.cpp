#include "run/package_lock.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/files.h"
#include "platform/process.h"

namespace fenlio::engine {

namespace {

std::string reasonOf(int err) { return std::strerror(err); }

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
  if (held) return std::unique_ptr<PackageLock>(new PackageLock(path, std::move(held)));
  PackageLockError why;
  if (outcome == platform::LockFile::Outcome::Held) {
    why.code = PackageLockError::Code::Held;
    parseHolderLine(holder, why.holderPid, why.holderProgram);
  } else {
    why.code = PackageLockError::Code::Unusable;
    why.message = err == EAGAIN ? std::string("the lock file keeps being replaced") : reasonOf(err);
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
  return "数据包的锁文件无法使用：" + packageLockPathFor(packagePath) + "（" + error.message + "）";
}

}  // namespace fenlio::engine
