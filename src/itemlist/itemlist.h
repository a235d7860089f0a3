#pragma once
// The item list: the rows the next run will copy, their selection and the
// count label. Thread-safe. A front end that owns the rows on its window
// thread installs an executor, and every operation then runs there (the
// calling thread waits), so that its view always sees a settled list.
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace fenlio {

struct ItemRow {
  std::string name;       // column 0
  std::string price;      // column 1
  std::string address;    // column 2
  std::string id;         // column 3
  std::uint64_t key = 0;  // stable identity of the row, given by the list
};

// What changed; listeners get Before and After around each change.
struct ItemListEvent {
  enum class Kind { Inserted, Removed, Reset, Selection, Count };
  enum class Phase { Before, After };
  Kind kind;
  Phase phase;
  int first = 0;  // rows first..last for Inserted / Removed
  int last = 0;
};

class ItemList {
 public:
  using Executor = std::function<void(const std::function<void()>&)>;
  using Listener = std::function<void(const ItemListEvent&)>;

  static constexpr int kColumns = 4;

  // Operations named by the rest of the program.
  int appendRow(std::string_view name, std::string_view price, std::string_view address, std::string_view id);
  int rowCount() const;
  std::string cellText(int row, int column) const;  // empty outside the list
  void removeAt(int row);
  void removeAll();
  std::vector<int> selectedRows() const;
  int currentRow() const;
  void markRow(int row);
  int findByName(std::string_view name) const;  // ASCII letters without regard to case
  // Removes, for each selected row's name in order, the first row from the
  // top that bears it; then refreshes the count.
  void removeSelected();
  void refreshCount();
  std::string countText() const;  // the count label; "0" at start

  // Whole-list access for the list files, the autosave and the run.
  std::vector<ItemRow> rows() const;
  ItemRow rowAt(int row) const;                       // empty row (key 0) outside the list
  void replaceAll(const std::vector<ItemRow>& rows);  // keeps no selection; refreshes the count
  int indexOfKey(std::uint64_t key) const;            // -1 when gone
  // Marks the row with this identity, as markRow does, when `allowed` says
  // so at that moment. `allowed` runs where the list's operations run (the
  // window thread when an executor is installed), so a check there cannot be
  // overtaken by another operation of that thread. Returns what it said.
  bool markKeyIf(std::uint64_t key, const std::function<bool()>& allowed);
  // Removes exactly the rows with these identities; refreshes the count.
  void removeKeys(const std::set<std::uint64_t>& keys);
  void setSelection(const std::vector<int>& rows);  // the user's selection
  void clearSelection();

  void setExecutor(Executor executor);
  int addListener(Listener listener);
  void removeListener(int id);

 private:
  void run(const std::function<void()>& op) const;
  void notify(ItemListEvent::Kind kind, ItemListEvent::Phase phase, int first = 0, int last = 0) const;
  void removeAtLocked(int row);

  mutable std::recursive_mutex mutex_;
  std::vector<ItemRow> rows_;
  std::set<int> selection_;
  std::string countText_ = "0";
  std::uint64_t nextKey_ = 1;
  Executor executor_;
  std::vector<std::pair<int, Listener>> listeners_;
  int nextListenerId_ = 1;
};

}  // namespace fenlio
