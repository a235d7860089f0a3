// One run per package across processes: the lock beside the package.
#include "run/package_lock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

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

TEST(PackageLock, ALockFileOfADeadProcessDoesNotHoldThePackage) {
  testing::TempDir dir;
  const std::string package = dir.file("p.csv");
  // A holder killed outright leaves its file, naming it.
  testing::writeFile(packageLockPathFor(package), "999999 fenlio-cli\n");
  PackageLockError why;
  auto lock = PackageLock::acquire(package, &why);
  ASSERT_NE(lock, nullptr) << why.message;
  EXPECT_EQ(testing::readFile(packageLockPathFor(package)).rfind(std::to_string(::getpid()) + " ", 0), 0u);
  // Within one process too, a second lock on the package is refused.
  EXPECT_EQ(PackageLock::acquire(package, &why), nullptr);
  EXPECT_EQ(why.code, Code::Held);
  EXPECT_EQ(why.holderPid, ::getpid());
  // Letting go leaves nothing beside the package.
  lock.reset();
  EXPECT_FALSE(std::filesystem::exists(packageLockPathFor(package)));
  EXPECT_NE(PackageLock::acquire(package), nullptr);
}

TEST(PackageLock, ALinkAtTheLockFileIsRefusedAndWhatItPointsAtIsLeftAlone) {
  namespace fs = std::filesystem;
  struct Case {
    const char* name;
    bool targetExists;
  } const cases[] = {{"a link to a file", true}, {"a link to nothing yet", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const std::string package = dir.file("p.csv");
    const std::string target = dir.file("notes.txt");
    if (c.targetExists) testing::writeFile(target, "the seller's own notes\r\n");
    fs::create_symlink(target, packageLockPathFor(package));
    PackageLockError why;
    auto lock = PackageLock::acquire(package, &why);
    EXPECT_FALSE(lock) << "the lock followed the link";
    EXPECT_EQ(why.code, Code::Unusable);
    EXPECT_FALSE(why.message.empty());
    lock.reset();  // a lock taken after all has let go again
    if (c.targetExists) {
      EXPECT_EQ(testing::readFile(target), "the seller's own notes\r\n");
    } else {
      EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
    }
  }
}

TEST(PackageLock, AFolderThatCannotTakeTheLockSaysWhy) {
  testing::TempDir dir;
  PackageLockError why;
  EXPECT_EQ(PackageLock::acquire(dir.file("missing/p.csv"), &why), nullptr);
  EXPECT_EQ(why.code, Code::Unusable);
  EXPECT_FALSE(why.message.empty());
}

}  // namespace
}  // namespace fenlio::engine
