// Taking a package for a run: the place's own refusals come before the lock,
// and no lock file is left where no package may go.
#include "run/package_claim.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "run/batch_run.h"
#include "support/tempdir.h"

namespace fenlio::engine {
namespace {

namespace fs = std::filesystem;
using Refusal = PackageClaim::Refusal;

// Runs in the folder for a while: a relative path names a file there.
class InFolder {
 public:
  explicit InFolder(const std::string& dir) : before_(fs::current_path()) { fs::current_path(dir); }
  ~InFolder() { fs::current_path(before_); }
  InFolder(const InFolder&) = delete;
  InFolder& operator=(const InFolder&) = delete;

 private:
  fs::path before_;
};

TEST(PackageClaim, ThePlacesOwnRefusalsComeFirstAndLeaveNoLockFile) {
  testing::TempDir dir;
  InFolder here(dir.path());
  fs::create_directory(dir.file("taken.csv"));
  { std::ofstream(dir.file("deploy.ini")) << "x"; }
  struct Case {
    const char* what;
    std::string path;
    Refusal refusal;
    std::string says;
  };
  const Case cases[] = {
      {"an empty path box", "", Refusal::BadPath, kBadPackagePathMessage},
      {"a name with nothing before its first dot", dir.file(".csv"), Refusal::BadPath, kBadPackagePathMessage},
      {"a folder that is not there", dir.file("none/p.csv"), Refusal::Place, "数据包所在的文件夹不存在"},
      {"a file as its folder", dir.file("deploy.ini/p.csv"), Refusal::Place, "（路径中的某一部分不是文件夹）"},
      {"a file further up", dir.file("deploy.ini/sub/p.csv"), Refusal::Place, "（路径中的某一部分不是文件夹）"},
      {"a folder at the package's name", dir.file("taken.csv"), Refusal::Place, "数据包路径是一个文件夹"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const PackageClaim claim = claimPackage(c.path);
    EXPECT_FALSE(claim.claimed());
    EXPECT_EQ(claim.refusal, c.refusal);
    EXPECT_NE(claim.message.find(c.says), std::string::npos) << claim.message;
    EXPECT_FALSE(fs::exists(packageLockPathFor(c.path)));
  }
  // Nothing was made in the working folder but what the test put there.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

TEST(PackageClaim, APackageInUseOrALockFileThatCannotBeMadeIsSaidInChinese) {
  testing::TempDir dir;
  const std::string package = dir.file("p.csv");
  PackageClaim first = claimPackage(package);
  ASSERT_TRUE(first.claimed()) << first.message;
  EXPECT_TRUE(fs::exists(packageLockPathFor(package)));

  const PackageClaim second = claimPackage(package);
  EXPECT_EQ(second.refusal, Refusal::Held);
  EXPECT_NE(second.message.find("进程 " + std::to_string(::getpid()) + "）正在生成数据包 " + package),
            std::string::npos)
      << second.message;
  first.lock.reset();
  EXPECT_FALSE(fs::exists(packageLockPathFor(package)));

  // A folder stands where the lock file goes: that is what to move.
  fs::create_directory(packageLockPathFor(dir.file("q.csv")));
  const PackageClaim odd = claimPackage(dir.file("q.csv"));
  EXPECT_EQ(odd.refusal, Refusal::Unusable);
  EXPECT_EQ(odd.message, "数据包旁边的 " + packageLockPathFor(dir.file("q.csv")) +
                             " 不能用作锁文件（这是一个文件夹），请移走它或另选一个文件！");
}

TEST(PackageClaim, ALockFileRefusedByTheFolderIsSaidAsTheSellerCanActOnIt) {
  PackageLockError error;
  error.code = PackageLockError::Code::Unusable;
  struct Case {
    int err;
    std::string text;
  };
  const Case cases[] = {
      {EACCES, "数据包所在的文件夹无法写入：/shop/（没有权限）"},
      {EROFS, "数据包所在的文件夹无法写入：/shop/（磁盘只读）"},
      {ENOENT, "数据包所在的文件夹无法写入：/shop/（文件或文件夹不存在）"},  // a folder that makes no files (/proc)
      {ELOOP, "数据包旁边的 /shop/p.csv.lock 不能用作锁文件（这是一个符号链接），请移走它或另选一个文件！"},
  };
  for (const Case& c : cases) {
    error.systemError = c.err;
    error.message = "system words";
    EXPECT_EQ(packageLockText("/shop/p.csv", error), c.text);
  }
}

}  // namespace
}  // namespace fenlio::engine
