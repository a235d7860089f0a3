/*
 * Holds the rows, their selection and the count text, and reports changes to listeners. Reads and
 * changes of this data are wrapped in a lambda and passed to run, which executes them under the
 * recursive mutex, through the executor when one is installed. Changes call notify before and
 * after touching the data, still inside the lock, so a listener can read the list back on the same
 * thread. The selection is a set of row indexes and must be shifted on removal, whereas a key
 * comes from a counter and follows its row. The count text changes only when refreshCount runs.
 */
#include "itemlist/itemlist.h"

#include "base/text.h"

namespace fenlio {

using Kind = ItemListEvent::Kind;
using Phase = ItemListEvent::Phase;

void ItemList::setExecutor(Executor executor) {
  std::lock_guard lock(mutex_);
  executor_ = std::move(executor);
}

int ItemList::addListener(Listener listener) {
  std::lock_guard lock(mutex_);
  listeners_.emplace_back(nextListenerId_, std::move(listener));
  return nextListenerId_++;
}

void ItemList::removeListener(int id) {
  std::lock_guard lock(mutex_);
  std::erase_if(listeners_, [id](const auto& l) { return l.first == id; });
}

// The executor is copied out and called with the mutex released: it may hand the work to another
// thread, which takes the mutex itself, and holding it here would leave both waiting for each
// other. Operations capture their callers' locals by reference, so an executor must finish the
// call before it returns.
void ItemList::run(const std::function<void()>& op) const {
  Executor executor;
  {
    std::lock_guard lock(mutex_);
    executor = executor_;
  }
  auto locked = [&] {
    std::lock_guard lock(mutex_);
    op();
  };
  if (executor)
    executor(locked);
  else
    locked();
}

void ItemList::notify(Kind kind, Phase phase, int first, int last) const {
  for (const auto& [id, listener] : listeners_) listener(ItemListEvent{kind, phase, first, last});
}

int ItemList::appendRow(std::string_view name, std::string_view price, std::string_view address, std::string_view id) {
  int index = 0;
  run([&] {
    // Before the push, the size is the index the new row will get, so both events carry the same
    // number.
    index = static_cast<int>(rows_.size());
    notify(Kind::Inserted, Phase::Before, index, index);
    rows_.push_back(ItemRow{std::string(name), std::string(price), std::string(address), std::string(id), nextKey_++});
    notify(Kind::Inserted, Phase::After, index, index);
  });
  return index;
}

int ItemList::rowCount() const {
  int n = 0;
  run([&] { n = static_cast<int>(rows_.size()); });
  return n;
}

std::string ItemList::cellText(int row, int column) const {
  std::string out;
  run([&] {
    if (row < 0 || row >= static_cast<int>(rows_.size())) return;
    const ItemRow& r = rows_[static_cast<std::size_t>(row)];
    switch (column) {
      case 0:
        out = r.name;
        break;
      case 1:
        out = r.price;
        break;
      case 2:
        out = r.address;
        break;
      case 3:
        out = r.id;
        break;
      default:
        break;
    }
  });
  return out;
}

void ItemList::removeAtLocked(int row) {
  if (row < 0 || row >= static_cast<int>(rows_.size())) return;
  notify(Kind::Removed, Phase::Before, row, row);
  rows_.erase(rows_.begin() + row);
  // The selection holds indexes, so those above the removed row move down by one: with {1, 3, 4}
  // selected, removing row 3 leaves {1, 3}. This is settled before the After event, so listeners
  // see rows and selection that agree.
  std::set<int> moved;
  for (int s : selection_) {
    if (s < row)
      moved.insert(s);
    else if (s > row)
      moved.insert(s - 1);
  }
  selection_ = std::move(moved);
  notify(Kind::Removed, Phase::After, row, row);
}

void ItemList::removeAt(int row) {
  run([&] { removeAtLocked(row); });
}

void ItemList::removeAll() {
  run([&] {
    notify(Kind::Reset, Phase::Before);
    rows_.clear();
    selection_.clear();
    notify(Kind::Reset, Phase::After);
  });
}

std::vector<int> ItemList::selectedRows() const {
  std::vector<int> out;
  run([&] { out.assign(selection_.begin(), selection_.end()); });
  return out;
}

int ItemList::currentRow() const {
  int out = -1;
  // The set is ordered, so this is the lowest selected row, not the one marked last.
  run([&] { out = selection_.empty() ? -1 : *selection_.begin(); });
  return out;
}

void ItemList::markRow(int row) {
  run([&] {
    if (row < 0 || row >= static_cast<int>(rows_.size())) return;
    notify(Kind::Selection, Phase::Before, row, row);
    selection_.insert(row);
    notify(Kind::Selection, Phase::After, row, row);
  });
}

bool ItemList::markKeyIf(std::uint64_t key, const std::function<bool()>& allowed) {
  bool marked = false;
  run([&] {
    if (!allowed()) return;
    // The result is the answer of allowed, so it stays true even when no row has the key any more
    // and nothing gets marked.
    marked = true;
    for (std::size_t i = 0; i < rows_.size(); ++i) {
      if (rows_[i].key != key) continue;
      const int row = static_cast<int>(i);
      notify(Kind::Selection, Phase::Before, row, row);
      selection_.insert(row);
      notify(Kind::Selection, Phase::After, row, row);
      break;
    }
  });
  return marked;
}

int ItemList::findByName(std::string_view name) const {
  int out = -1;
  run([&] {
    for (std::size_t i = 0; i < rows_.size(); ++i) {
      if (text::equalsNoCase(rows_[i].name, name)) {
        out = static_cast<int>(i);
        return;
      }
    }
  });
  return out;
}

void ItemList::removeSelected() {
  run([&] {
    // Names are collected first, because each removal shifts the indexes and replaces selection_,
    // which would break a loop over it.
    std::vector<std::string> names;
    for (int s : selection_) names.push_back(rows_[static_cast<std::size_t>(s)].name);
    for (const auto& name : names) {
      for (std::size_t i = 0; i < rows_.size(); ++i) {
        if (text::equalsNoCase(rows_[i].name, name)) {
          removeAtLocked(static_cast<int>(i));
          break;
        }
      }
    }
  });
  refreshCount();
}

void ItemList::refreshCount() {
  run([&] {
    notify(Kind::Count, Phase::Before);
    countText_ = std::to_string(rows_.size());
    notify(Kind::Count, Phase::After);
  });
}

std::string ItemList::countText() const {
  std::string out;
  run([&] { out = countText_; });
  return out;
}

std::vector<ItemRow> ItemList::rows() const {
  std::vector<ItemRow> out;
  run([&] { out = rows_; });
  return out;
}

ItemRow ItemList::rowAt(int row) const {
  ItemRow out;
  run([&] {
    if (row >= 0 && row < static_cast<int>(rows_.size())) out = rows_[static_cast<std::size_t>(row)];
  });
  return out;
}

void ItemList::replaceAll(const std::vector<ItemRow>& rows) {
  run([&] {
    notify(Kind::Reset, Phase::Before);
    rows_.clear();
    selection_.clear();
    for (const auto& r : rows) {
      rows_.push_back(r);
      // Keys in the incoming rows are overwritten with fresh ones, so a key taken before the call
      // no longer finds a row.
      rows_.back().key = nextKey_++;
    }
    notify(Kind::Reset, Phase::After);
  });
  refreshCount();
}

int ItemList::indexOfKey(std::uint64_t key) const {
  int out = -1;
  run([&] {
    for (std::size_t i = 0; i < rows_.size(); ++i) {
      if (rows_[i].key == key) {
        out = static_cast<int>(i);
        return;
      }
    }
  });
  return out;
}

void ItemList::removeKeys(const std::set<std::uint64_t>& keys) {
  run([&] {
    // Going from the bottom up keeps the indexes still to be visited valid, since erasing row i
    // only moves the rows after it.
    for (int i = static_cast<int>(rows_.size()) - 1; i >= 0; --i) {
      if (keys.count(rows_[static_cast<std::size_t>(i)].key) != 0) removeAtLocked(i);
    }
  });
  refreshCount();
}

void ItemList::setSelection(const std::vector<int>& rows) {
  run([&] {
    notify(Kind::Selection, Phase::Before);
    selection_.clear();
    for (int r : rows) {
      // Indexes outside the list are dropped, and duplicates collapse in the set.
      if (r >= 0 && r < static_cast<int>(rows_.size())) selection_.insert(r);
    }
    notify(Kind::Selection, Phase::After);
  });
}

void ItemList::clearSelection() { setSelection({}); }

}  // namespace fenlio
