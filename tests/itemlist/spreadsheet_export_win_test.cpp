// A workbook another program holds open, as Excel or WPS holds the one it
// shows: the write is refused with the cause, the open workbook keeps its
// bytes and nothing half-written stays beside it.
#include "itemlist/spreadsheet_export.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/win_text.h"
#include "support/tempdir.h"

namespace fenlio {
namespace {

using testing::namesIn;
using testing::TempDir;

TEST(SpreadsheetExportOnWindows, AWorkbookOpenInAnotherProgramIsToldAndKeptWhole) {
  TempDir dir;
  // The folder's name as a seller's may be: Chinese characters and blanks.
  const std::string folder = dir.file("宝贝 表格");
  ASSERT_TRUE(::CreateDirectoryW(platform::widen(folder).c_str(), nullptr));
  const std::string target = folder + "/temp.xlsx";
  ItemRow row;
  row.name = "旧";
  row.price = "1";
  row.address = "a";
  ASSERT_EQ(spreadsheet::writeWorkbook({row}, target).status, spreadsheet::Status::Ok);
  const std::string before = testing::readFile(target);

  const HANDLE held = ::CreateFileW(platform::widen(target).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  row.name = "新";
  const spreadsheet::Result r = spreadsheet::writeWorkbook({row}, target);
  ::CloseHandle(held);

  EXPECT_EQ(r.status, spreadsheet::Status::Failed);
  EXPECT_EQ(r.message.rfind("生成表格文件失败。\n", 0), 0u) << r.message;
  EXPECT_NE(r.message.find(target), std::string::npos) << r.message;
  EXPECT_NE(r.detail.find("无法替换原文件"), std::string::npos) << r.detail;
  EXPECT_EQ(testing::readFile(target), before);
  EXPECT_EQ(namesIn(folder), std::set<std::string>{"temp.xlsx"});
}

}  // namespace
}  // namespace fenlio
