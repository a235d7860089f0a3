// The workbook where only POSIX can make the fault or show the outcome: a
// disk that fills up (a file size limit), and the mode a replaced workbook
// keeps.
#include "itemlist/spreadsheet_export.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/tempdir.h"
#include "support/xlsx_reader.h"

namespace fenlio {
namespace {

using testing::namesIn;
using testing::TempDir;

std::vector<ItemRow> rowsNamed(const std::vector<std::string>& names) {
  std::vector<ItemRow> rows;
  for (const std::string& name : names) {
    ItemRow r;
    r.name = name;
    r.price = "9.90";
    // The size is read before the row is added, so the numbers start at 0 and each address is
    // different.
    r.address = "http://item/" + std::to_string(rows.size());
    r.id = "1";
    rows.push_back(std::move(r));
  }
  return rows;
}

// Makes writes past `bytes` fail (EFBIG) in this process while it lives,
// as on a disk that fills up; even root meets the limit.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    // Crossing the limit raises SIGXFSZ, which by default ends the process. With the signal
    // ignored, the write returns an error that the code under test can report.
    previous_ = ::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit is lowered. The hard one stays as it was, so the destructor can raise
    // the soft limit again without privileges.
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    ok_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }
  // The limit goes first and the handler second, so the default action is never back while the low
  // limit still holds.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, previous_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  bool ok() const { return ok_; }

 private:
  rlimit saved_{};
  void (*previous_)(int) = nullptr;
  bool ok_ = false;
};

TEST(SpreadsheetExportOnPosix, ADiskThatFillsUpIsToldAndTheOldWorkbookStays) {
  TempDir dir;
  const std::string kept = dir.file("kept.xlsx");
  ASSERT_EQ(spreadsheet::writeWorkbook(rowsNamed({"旧"}), kept).status, spreadsheet::Status::Ok);
  const std::string before = testing::readFile(kept);
  std::vector<std::string> names;
  // The finished workbook has to exceed 64 KB for the limit to be met, hence many rows with
  // differing names.
  for (int i = 0; i < 20000; ++i) names.push_back("宝贝 " + std::to_string(i));

  spreadsheet::Result r;
  {
    // The limit covers the whole process, so this block ends right after the write and the checks
    // below run without it.
    FileSizeLimit limit(64 * 1024);
    ASSERT_TRUE(limit.ok());
    r = spreadsheet::writeWorkbook(rowsNamed(names), kept);
  }
  EXPECT_EQ(r.status, spreadsheet::Status::Failed);
  EXPECT_EQ(r.message.rfind("生成表格文件失败。\n", 0), 0u) << r.message;
  EXPECT_NE(r.message.find(kept), std::string::npos) << r.message;
  EXPECT_NE(r.message.find("磁盘可能已满"), std::string::npos) << r.message;
  EXPECT_NE(r.detail.find("磁盘可能已满"), std::string::npos) << r.detail;
  EXPECT_EQ(testing::readFile(kept), before);
  EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"kept.xlsx"});
}

TEST(SpreadsheetExportOnPosix, ANewWorkbookKeepsTheModeOfTheOld) {
  TempDir dir;
  const std::string target = dir.file("temp.xlsx");
  ASSERT_EQ(spreadsheet::writeWorkbook(rowsNamed({"旧"}), target).status, spreadsheet::Status::Ok);
  // Under the common umask 022 a new file gets 0644, so a replacement that did not take over the
  // mode would show.
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  ASSERT_EQ(spreadsheet::writeWorkbook(rowsNamed({"新"}), target).status, spreadsheet::Status::Ok);
  std::string error;
  // Reading the new name back proves that the file was really replaced; an untouched old workbook
  // would pass the mode check too.
  const auto sheets = testing::readWorkbook(target, error);
  ASSERT_FALSE(sheets.empty()) << error;
  ASSERT_EQ(sheets[0].rows.size(), 2u);
  ASSERT_FALSE(sheets[0].rows[1].empty());
  EXPECT_EQ(sheets[0].rows[1][0].text, "新");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // The mask drops the file type bits from st_mode and leaves the permission bits.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

}  // namespace
}  // namespace fenlio
