// One run per package across processes: the lock beside the package.
#include "run/package_lock.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/files.h"
#include "platform/process.h"
#include "support/tempdir.h"

namespace fenlio::engine {
namespace {

using Code = PackageLockError::Code;

TEST(PackageLock, ALockFileOfADeadProcessDoesNotHoldThePackage) {
  testing::TempDir dir;
  const std::string package = dir.file("p.csv");
  // A holder killed outright leaves its file, naming it.
  testing::writeFile(packageLockPathFor(package), "999999 fenlio-cli\n");
  PackageLockError why;
  auto lock = PackageLock::acquire(package, &why);
  ASSERT_NE(lock, nullptr) << why.message;
  EXPECT_EQ(testing::readFile(packageLockPathFor(package)).rfind(std::to_string(platform::processId()) + " ", 0), 0u);
  // Within one process too, a second lock on the package is refused.
  EXPECT_EQ(PackageLock::acquire(package, &why), nullptr);
  EXPECT_EQ(why.code, Code::Held);
  EXPECT_EQ(why.holderPid, platform::processId());
  // Letting go leaves nothing beside the package.
  lock.reset();
  EXPECT_FALSE(std::filesystem::exists(testing::fsPath(packageLockPathFor(package))));
  EXPECT_NE(PackageLock::acquire(package), nullptr);
}

// A file at the lock's name that is not a lock of ours is another program's:
// the run is refused and the file stays as it is. An empty one is ours, left
// by a holder killed before it wrote its line.
TEST(PackageLock, WhatIsNotOursAtTheLockNameRefusesTheRunAndStays) {
  struct Case {
    const char* what;
    std::string contents;  // of the file there
    bool taken;
  };
  const Case cases[] = {
      {"another program's note", "do not touch\n", false},
      {"our line without its end", "123 fenlio-cli", false},
      {"a line that names no process", "x fenlio-cli\n", false},
      {"our line and more", "123 fenlio-cli\nmore\n", false},
      {"empty", "", true},
      {"our line", "123 fenlio-cli\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    const std::string package = dir.file("p.csv");
    testing::writeFile(packageLockPathFor(package), c.contents);
    PackageLockError why;
    auto lock = PackageLock::acquire(package, &why);
    EXPECT_EQ(lock != nullptr, c.taken) << why.message;
    if (c.taken) {
      lock.reset();
      EXPECT_FALSE(std::filesystem::exists(testing::fsPath(packageLockPathFor(package))));
      continue;
    }
    EXPECT_EQ(why.code, Code::Held);
    EXPECT_EQ(why.holderPid, 0);
    EXPECT_EQ(testing::readFile(packageLockPathFor(package)), c.contents);
    EXPECT_NE(packageLockText(package, why).find(package), std::string::npos);
  }
  // A folder there is left alone too.
  testing::TempDir dir;
  const std::string package = dir.file("p.csv");
  std::filesystem::create_directory(platform::pathFromUtf8(packageLockPathFor(package)));
  EXPECT_EQ(PackageLock::acquire(package), nullptr);
  EXPECT_TRUE(std::filesystem::is_directory(platform::pathFromUtf8(packageLockPathFor(package))));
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
