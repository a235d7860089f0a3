// The package's lock against what only POSIX has: a holder forked off as a
// second program, and links and pipes at the lock's name. (On Windows the
// holder is another process the same way; its refusal is covered within one
// process in package_lock_test.cpp.)
#include "run/package_lock.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

#include "support/tempdir.h"

namespace fenlio::engine {
namespace {

using Code = PackageLockError::Code;

TEST(PackageLock, ASecondRunIsRefusedAndToldWhoHoldsThePackage) {
  testing::TempDir dir;
  const std::string package = dir.file("p.csv");
  // The holder is another process, as it is for a second program.
  int ready[2];
  int release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t holder = ::fork();
  if (holder == 0) {
    const auto lock = PackageLock::acquire(package);
    const char byte = lock ? 'y' : 'n';
    if (::write(ready[1], &byte, 1) != 1) ::_exit(2);
    char wait = 0;
    if (::read(release[0], &wait, 1) < 0) ::_exit(2);
    ::_exit(0);
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, 'y');

  PackageLockError why;
  EXPECT_EQ(PackageLock::acquire(package, &why), nullptr);
  EXPECT_EQ(why.code, Code::Held);
  EXPECT_EQ(why.holderPid, holder);
  EXPECT_FALSE(why.holderProgram.empty());
  const std::string text = packageLockText(package, why);
  EXPECT_NE(text.find(package), std::string::npos) << text;
  EXPECT_NE(text.find(std::to_string(holder)), std::string::npos) << text;

  // Once the holder is gone the package is free again.
  ASSERT_EQ(::write(release[1], "x", 1), 1);
  int status = 0;
  ::waitpid(holder, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  auto lock = PackageLock::acquire(package, &why);
  ASSERT_NE(lock, nullptr) << why.message;
  for (const int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
}

// Two runs started together: the one that made the lock file holds it a
// moment before its line is in it. The other is still told who holds it.
TEST(PackageLock, AHolderThatHasNotWrittenItsLineYetIsStillNamed) {
  testing::TempDir dir;
  const std::string package = dir.file("p.csv");
  const int fd = ::open(packageLockPathFor(package).c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  std::thread late([fd] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const std::string line = "4242 fenlio-cli\n";
    EXPECT_EQ(::pwrite(fd, line.data(), line.size(), 0), static_cast<ssize_t>(line.size()));
  });
  PackageLockError why;
  EXPECT_EQ(PackageLock::acquire(package, &why), nullptr);
  late.join();
  ::close(fd);
  EXPECT_EQ(why.code, Code::Held);
  EXPECT_EQ(why.holderPid, 4242);
  EXPECT_EQ(why.holderProgram, "fenlio-cli");
}

// A link or a pipe at the lock's name is never followed, opened for
// writing or removed: the run is refused and both stay as they are. A link
// cannot be a lock at all, and is said to be one; a pipe may be another
// program's lock. A lock followed through a link would take over a file
// that reads as a lock of ours left by a killed run, or an empty one, and
// write its own line into it.
TEST(PackageLock, ALinkOrAPipeAtTheLockNameIsLeftAsItIs) {
  struct Case {
    const char* what;
    const char* target;  // the bytes of the file the link points at; nullptr: no such file
    bool pipe;
    Code code;
    int systemError;
  };
  const Case cases[] = {
      {"a link to another program's file", "someone's file\n", false, Code::Unusable, ELOOP},
      {"a link to a lock file a killed run left", "999999 fenlio-cli\n", false, Code::Unusable, ELOOP},
      {"a link to an empty file", "", false, Code::Unusable, ELOOP},
      {"a link to nowhere", nullptr, false, Code::Unusable, ELOOP},
      {"a pipe", nullptr, true, Code::Held, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    const std::string package = dir.file("p.csv");
    const std::string at = packageLockPathFor(package);
    const std::string target = dir.file("target.txt");
    if (c.target != nullptr) testing::writeFile(target, c.target);
    if (c.pipe) {
      ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0);
    } else {
      std::filesystem::create_symlink(target, at);
    }
    PackageLockError why;
    EXPECT_EQ(PackageLock::acquire(package, &why), nullptr);
    EXPECT_EQ(why.code, c.code);
    EXPECT_EQ(why.systemError, c.systemError);
    if (c.code == Code::Unusable) {
      EXPECT_EQ(packageLockText(package, why),
                "数据包旁边的 " + at + " 不能用作锁文件（这是一个符号链接），请移走它或另选一个文件！");
    }
    struct stat st {};
    ASSERT_EQ(::lstat(at.c_str(), &st), 0);
    EXPECT_TRUE(c.pipe ? S_ISFIFO(st.st_mode) : S_ISLNK(st.st_mode));
    if (c.target != nullptr) {
      EXPECT_EQ(testing::readFile(target), c.target);
    } else {
      EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(target)));
    }
  }
}

}  // namespace
}  // namespace fenlio::engine
