#include "base/filesys.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <system_error>
#include <thread>

#include "support/seller_text.h"
#include "support/tempdir.h"
#include "support/test_system.h"

namespace fenlio {
namespace {

using testing::namesIn;
using testing::TempDir;
using Code = files::Error::Code;

constexpr files::SizeLimit kTenBytes{"测试文件", 10};

struct ReadCase {
  const char* what;
  std::function<std::string(const TempDir&)> make;  // gives the path to read
  std::optional<std::string> content;               // nothing: refused
  Code code = Code::None;
  const char* says = "";  // in the message
};

TEST(Files, ReadAllTakesFilesUpToTheLimitAndRefusesWhatIsNoFile) {
  const ReadCase cases[] = {
      {"a file",
       [](const TempDir& d) {
         testing::writeFile(d.file("f"), "abc");
         return d.file("f");
       },
       "abc"},
      {"an empty file",
       [](const TempDir& d) {
         testing::writeFile(d.file("f"), "");
         return d.file("f");
       },
       ""},
      {"exactly the limit",
       [](const TempDir& d) {
         testing::writeFile(d.file("f"), std::string(10, 'x'));
         return d.file("f");
       },
       std::string(10, 'x')},
      {"one byte past the limit",
       [](const TempDir& d) {
         testing::writeFile(d.file("f"), std::string(11, 'x'));
         return d.file("f");
       },
       std::nullopt, Code::TooBig, "大于 10 字节，测试文件不会这么大"},
      {"missing", [](const TempDir& d) { return d.file("none"); }, std::nullopt, Code::Missing},
      {"a folder", [](const TempDir& d) { return d.path(); }, std::nullopt, Code::Folder, "这是一个文件夹"},
      {"a path through a file",
       [](const TempDir& d) {
         testing::writeFile(d.file("f"), "abc");
         return d.file("f/x");
       },
       std::nullopt, Code::Unreadable},
      // Devices are refused unread: none would pass for an empty file (more
      // of them, and pipes, in filesys_posix_test.cpp).
      {"an empty device", [](const TempDir&) { return testing::nullDevice(); }, std::nullopt, Code::NotAFile,
       "这是一个设备，不是文件"},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    files::Error error;
    const auto data = files::readAll(c.make(dir), kTenBytes, &error);
    EXPECT_EQ(data, c.content);
    EXPECT_EQ(error.code, c.code);
    EXPECT_NE(error.message.find(c.says), std::string::npos) << error.message;
    if (!c.content) {
      EXPECT_FALSE(error.message.empty());
      // The caller puts it after the file's name in a seller's message.
      EXPECT_EQ(testing::englishWordIn(error.message), "") << error.message;
    }
  }
}

TEST(Files, ErrorsAreSaidInChineseAndTheSystemsWordsOnlyInTheDetail) {
  struct Case {
    int err;
    std::string said;
    std::string detail;
  };
  const Case cases[] = {
      {EACCES, "没有权限", "没有权限（Permission denied）"},
      {ENOENT, "文件或文件夹不存在", "文件或文件夹不存在（No such file or directory）"},
      {ENOTDIR, "路径中的某一部分不是文件夹", "路径中的某一部分不是文件夹（Not a directory）"},
      {ENOSPC, "磁盘空间不足", "磁盘空间不足（No space left on device）"},
      // One without a phrase of its own is still not said in English.
      // (Its words are the C library's: "Protocol error" on Linux, unknown to Windows'.)
      {EPROTO, "系统错误 " + std::to_string(EPROTO),
       "系统错误 " + std::to_string(EPROTO) + "（" + std::generic_category().message(EPROTO) + "）"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(files::describeErrno(c.err), c.said);
    EXPECT_EQ(files::errnoDetail(c.err), c.detail);
    EXPECT_EQ(files::errorCodeDetail(std::error_code(c.err, std::generic_category())), c.detail);
  }
  TempDir dir;
  // The file system library's own codes are said the same way.
  std::error_code missing;
  EXPECT_EQ(std::filesystem::file_size(testing::fsPath(dir.file("none")), missing), static_cast<std::uintmax_t>(-1));
  ASSERT_TRUE(missing);
  EXPECT_EQ(files::errorCodeDetail(missing).rfind("文件或文件夹不存在（", 0), 0U) << files::errorCodeDetail(missing);
  std::string error;
  EXPECT_FALSE(files::writeAtomically(dir.file("none/f"), "x", &error));
  EXPECT_EQ(error, "无法创建：文件或文件夹不存在");
}

// ---- temporary files a killed process left ----

TEST(Files, StaleTemporariesOfAFolderThatCannotBeListed) {
  TempDir dir;
  std::string error;
  EXPECT_TRUE(files::removeStaleTemporaries(dir.file("none"), [](std::string_view) { return true; }, &error).empty());
  EXPECT_NE(error.find(dir.file("none")), std::string::npos) << error;
}

TEST(Files, AtomicWriteReplacesTheFileAndLeavesNoTemporary) {
  TempDir dir;
  const std::string path = dir.file("list.txt");
  testing::writeFile(path, "old");
  std::string error;
  ASSERT_TRUE(files::writeAtomically(path, "new", &error)) << error;
  EXPECT_EQ(testing::readFile(path), "new");
  // A folder where the file should be: refused, the folder untouched.
  std::filesystem::create_directory(testing::fsPath(dir.file("taken")));
  EXPECT_FALSE(files::writeAtomically(dir.file("taken"), "x", &error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"list.txt", "taken"}));
}

}  // namespace
}  // namespace fenlio
