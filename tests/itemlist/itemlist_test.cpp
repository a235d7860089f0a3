/*
 * Checks the in-memory item list through its public calls: cells by column, selection, removal,
 * stable keys, the executor hook, listener events and appends from several threads. Each test
 * builds its own list and looks at its rows, selection or label after a few calls. The label is
 * separate state: appendRow leaves it alone, while refreshCount and removeSelected bring it up to
 * date.
 */
#include "itemlist/itemlist.h"

#include <gtest/gtest.h>

#include <thread>

namespace fenlio {
namespace {

std::vector<std::string> names(const ItemList& list) {
  std::vector<std::string> out;
  for (const auto& r : list.rows()) out.push_back(r.name);
  return out;
}

TEST(ItemList, CellsByColumnAndEmptyOutsideTheList) {
  ItemList list;
  EXPECT_EQ(list.countText(), "0");
  EXPECT_EQ(list.appendRow("名称", "9.90", "http://a/item.htm?id=1", "1"), 0);
  EXPECT_EQ(list.cellText(0, 0), "名称");
  EXPECT_EQ(list.cellText(0, 1), "9.90");
  EXPECT_EQ(list.cellText(0, 2), "http://a/item.htm?id=1");
  EXPECT_EQ(list.cellText(0, 3), "1");
  for (int c = 0; c < 4; ++c) EXPECT_EQ(list.cellText(list.rowCount(), c), "");
  EXPECT_EQ(list.cellText(-1, 0), "");
  EXPECT_EQ(list.countText(), "0");  // appending alone does not refresh the label
  list.refreshCount();
  EXPECT_EQ(list.countText(), "1");
}

TEST(ItemList, RemoveSelectedGoesByName) {
  struct Case {
    std::vector<std::string> rows;
    std::vector<int> selected;
    std::vector<std::string> left;
    std::vector<int> stillSelected;
  } cases[] = {
      {{}, {}, {}, {}},
      {{"A", "B", "C"}, {1, 2}, {"A"}, {}},
      // The first X from the top goes; the selected one stays, still selected.
      {{"X", "Y", "X"}, {2}, {"Y", "X"}, {1}},
      {{"a", "B"}, {1}, {"a"}, {}},
      {{"abc", "ABC"}, {1}, {"ABC"}, {0}},  // names compared without case
  };
  for (const auto& c : cases) {
    ItemList list;
    for (const auto& n : c.rows) list.appendRow(n, "", "", "");
    // The selection only supplies names to the removal. In X, Y, X with row 2 selected, row 0 is
    // the first X and goes, so the selected row moves from 2 to 1.
    list.setSelection(c.selected);
    list.removeSelected();
    EXPECT_EQ(names(list), c.left);
    EXPECT_EQ(list.countText(), std::to_string(c.left.size()));
    EXPECT_EQ(list.selectedRows(), c.stillSelected);
  }
}

TEST(ItemList, MarkRowAddsToSelectionAndRemoveAtShiftsIt) {
  ItemList list;
  for (const char* n : {"a", "b", "c", "d"}) list.appendRow(n, "", "", "");
  // Rows -1 and 9 do not exist among four rows and change nothing, so the current row stays 1, the
  // last valid mark.
  list.markRow(3);
  list.markRow(1);
  list.markRow(-1);
  list.markRow(9);
  EXPECT_EQ(list.selectedRows(), (std::vector<int>{1, 3}));
  EXPECT_EQ(list.currentRow(), 1);
  // Row 0 is not selected, so 1 and 3 just move down to 0 and 2. The next call removes a selected
  // row: its mark goes and 2 becomes 1.
  list.removeAt(0);
  EXPECT_EQ(list.selectedRows(), (std::vector<int>{0, 2}));
  list.removeAt(0);
  EXPECT_EQ(list.selectedRows(), (std::vector<int>{1}));
  list.removeAt(17);
  EXPECT_EQ(list.rowCount(), 2);
  list.removeAll();
  EXPECT_EQ(list.currentRow(), -1);
}

TEST(ItemList, StableKeysTellEqualNamesApart) {
  ItemList list;
  list.appendRow("X", "", "", "1");
  list.appendRow("X", "", "", "2");
  // Both rows are named X, so only the key can single out row 1; removal by name would take row 0.
  const auto second = list.rowAt(1).key;
  list.removeKeys({second});
  ASSERT_EQ(list.rowCount(), 1);
  EXPECT_EQ(list.cellText(0, 3), "1");
  EXPECT_EQ(list.indexOfKey(second), -1);
}

TEST(ItemList, ExecutorRunsEveryOperationAndListenersSeeBeforeAndAfter) {
  ItemList list;
  int executed = 0;
  list.setExecutor([&](const std::function<void()>& op) {
    ++executed;
    op();
  });
  std::vector<std::string> events;
  list.addListener([&](const ItemListEvent& e) {
    // The listener reads the list from inside the callback, so reading must be allowed there in
    // both phases.
    if (e.kind == ItemListEvent::Kind::Inserted)
      events.push_back(std::string(e.phase == ItemListEvent::Phase::Before ? "before" : "after") + ":" +
                       std::to_string(list.rows().size()));
  });
  list.appendRow("a", "", "", "");
  EXPECT_EQ(events, (std::vector<std::string>{"before:0", "after:1"}));
  EXPECT_GT(executed, 0);
}

TEST(ItemList, ConcurrentAppendsLoseNoRow) {
  ItemList list;
  std::vector<std::thread> threads;
  for (int t = 0; t < 5; ++t) {
    threads.emplace_back([&list, t] {
      // Five threads with 200 rows each make 1000. A refresh follows each append, so the label
      // must end at the full count.
      for (int i = 0; i < 200; ++i) {
        list.appendRow("t" + std::to_string(t), "", "", std::to_string(i));
        list.refreshCount();
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(list.rowCount(), 1000);
  EXPECT_EQ(list.countText(), "1000");
}

}  // namespace
}  // namespace fenlio
