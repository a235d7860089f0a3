// Windows' own ways a file refuses: a read-only mark, and another program
// holding the file open without sharing it. (Permission bits, pipes and
// links are POSIX ones: filesys_posix_test.cpp.)
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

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

// A reader that shares reading alone, as the C library's fopen does, holds
// the replace up only while it reads: a short read is waited out, a file
// kept open for good still refuses and keeps its old bytes.
TEST(FilesOnWindows, AReplaceWaitsOutAShortReadAndGivesUpOnALongOne) {
  using namespace std::chrono_literals;
  struct Case {
    const char* what;
    std::chrono::milliseconds held;
    bool replaced;
  };
  const Case cases[] = {{"a short read", 150ms, true}, {"held for good", 3000ms, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir.file("list.txt");
    testing::writeFile(path, "old");
    const HANDLE held = ::CreateFileW(platform::widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    std::thread reader([&] {
      std::this_thread::sleep_for(c.held);
      ::CloseHandle(held);
    });
    std::string error;
    const bool written = files::writeAtomically(path, "new", &error);
    reader.join();
    EXPECT_EQ(written, c.replaced) << error;
    EXPECT_EQ(testing::readFile(path), c.replaced ? "new" : "old");
    EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"list.txt"});
  }
}

}  // namespace
}  // namespace fenlio
