#include "itemlist/list_autosave.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/filesys.h"
#include "itemlist/listfile.h"
#include "support/tempdir.h"

namespace fenlio {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

// Every kind of change reaches the file: the saved rows are the list's rows.
TEST(ListAutosave, FileFollowsEveryKindOfChange) {
  TempDir dir;
  const std::string saved = dir.file("list.txt");
  ItemList list;
  ListAutosave autosave(list, saved);
  const auto savedNames = [&] {
    EXPECT_TRUE(autosave.flush());
    std::vector<std::string> names;
    for (const auto& r : listfile::readListFile(saved).value_or(listfile::ParsedList{}).rows) names.push_back(r.name);
    return names;
  };
  const auto listNames = [&] {
    std::vector<std::string> names;
    for (const auto& r : list.rows()) names.push_back(r.name);
    return names;
  };
  for (const char* n : {"a", "b", "c", "d", "e", "f"}) list.appendRow(n, "1", "x", "2");
  EXPECT_EQ(savedNames(), listNames());
  list.removeAt(1);
  EXPECT_EQ(savedNames(), listNames());
  list.markRow(0);
  list.markRow(3);
  list.removeSelected();
  EXPECT_EQ(savedNames(), listNames());
  list.removeKeys({list.rowAt(1).key});
  EXPECT_EQ(savedNames(), (std::vector<std::string>{"c", "f"}));
  std::vector<ItemRow> replacement(3);
  replacement[0].name = "p";
  replacement[1].name = "q";
  replacement[2].name = "r";
  list.replaceAll(replacement);
  EXPECT_EQ(savedNames(), (std::vector<std::string>{"p", "q", "r"}));
  list.removeAll();
  EXPECT_EQ(savedNames(), std::vector<std::string>{});
}

// A burst of changes from several threads becomes a few writes, and the last
// state reaches the file without an explicit flush.
TEST(ListAutosave, BurstsAreCoalescedAndStillSaved) {
  TempDir dir;
  const std::string saved = dir.file("list.txt");
  ItemList list;
  ListAutosave autosave(list, saved, nullptr, 200ms);
  const auto began = std::chrono::steady_clock::now();
  std::vector<std::thread> crawlers;
  for (int t = 0; t < 4; ++t) {
    crawlers.emplace_back([&list, t] {
      for (int i = 0; i < 250; ++i) list.appendRow("t" + std::to_string(t) + "-" + std::to_string(i), "", "x", "1");
    });
  }
  for (auto& c : crawlers) c.join();
  // At most one write per interval while the rows came, and the last one
  // after: on a slow machine the burst lasts longer, not the rule.
  const auto burst = std::chrono::steady_clock::now() - began;
  const auto allowed = static_cast<std::size_t>(burst / 200ms) + 3;
  std::size_t onDisk = 0;
  // Long enough for a retry: on Windows this test's own reads, back to back
  // on a busy machine, can keep a replace from going through until then.
  for (int i = 0; i < 300 && onDisk != 1000; ++i) {
    std::this_thread::sleep_for(50ms);
    onDisk = listfile::readListFile(saved).value_or(listfile::ParsedList{}).rows.size();
  }
  EXPECT_EQ(onDisk, 1000u);
  EXPECT_LE(autosave.writes(), std::min<std::size_t>(allowed, 1000 / 10));  // not one write per row
}

TEST(ListAutosave, RestoreLeavesAnUnreadableFileAlone) {
  TempDir dir;
  ItemList list;
  list.appendRow("kept", "", "x", "1");
  RunLog log;
  {
    // No saved file: nothing restored, nothing logged.
    ListAutosave autosave(list, dir.file("none.txt"), &log);
    EXPECT_FALSE(autosave.restore());
  }
  EXPECT_TRUE(log.text().empty());
  EXPECT_FALSE(files::exists(dir.file("none.txt")));  // nothing changed, nothing written

  const std::string blocked = dir.file("blocked.txt");
  std::filesystem::create_directory(testing::fsPath(blocked));
  {
    ListAutosave autosave(list, blocked, &log);
    EXPECT_FALSE(autosave.restore());
    EXPECT_EQ(list.rowCount(), 1);
    // A change cannot replace a folder; the failure is logged once.
    list.appendRow("more", "", "y", "2");
    list.appendRow("more", "", "y", "3");
    EXPECT_FALSE(autosave.flush());
  }
  EXPECT_TRUE(files::isDirectory(blocked));
  EXPECT_NE(log.text().find("无法读取上次保存的宝贝列表"), std::string::npos);
  // Logged once, not once per attempt.
  const std::string text = log.text();
  const std::size_t first = text.find("自动保存失败");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(text.find("自动保存失败", first + 1), std::string::npos);
}

}  // namespace
}  // namespace fenlio
