// Windows' own ways a file refuses: a read-only mark, and another program
// holding the file open without sharing it. (Permission bits, pipes and
// links are POSIX ones: filesys_posix_test.cpp.)
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "base/filesys.h"
#include "platform/win_text.h"
#include "support/tempdir.h"

namespace fenlio {
namespace {

using testing::namesIn;
using testing::TempDir;

TEST(FilesOnWindows, AReadOnlyFileIsNotReplacedAndNoTemporaryStays) {
  TempDir dir;
  const std::string path = dir.file("list.txt");
  testing::writeFile(path, "old");
  const std::wstring wide = platform::widen(path);
  ASSERT_TRUE(::SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_READONLY));
  std::string error;
  EXPECT_FALSE(files::writeAtomically(path, "new", &error));
  EXPECT_NE(error.find("没有权限"), std::string::npos) << error;
  ::SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(testing::readFile(path), "old");
  EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"list.txt"});
}

TEST(FilesOnWindows, AFileAnotherProgramHoldsIsNeitherReadNorReplaced) {
  TempDir dir;
  const std::string path = dir.file("list.txt");
  testing::writeFile(path, "old");
  // As an editor that opened it sharing nothing.
  const HANDLE held = ::CreateFileW(platform::widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  files::Error why;
  EXPECT_EQ(files::readAll(path, files::limits::kAnyFile, &why), std::nullopt);
  EXPECT_EQ(why.code, files::Error::Code::Unreadable);
  EXPECT_NE(why.message.find("没有权限"), std::string::npos) << why.message;
  std::string error;
  EXPECT_FALSE(files::writeAtomically(path, "new", &error));
  EXPECT_FALSE(error.empty());
  ::CloseHandle(held);
  EXPECT_EQ(testing::readFile(path), "old");
  EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"list.txt"});
}

}  // namespace
}  // namespace fenlio
