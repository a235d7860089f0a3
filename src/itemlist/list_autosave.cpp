/*
 * Mirrors the list's rows from its events and saves that mirror to a file from a worker thread.
 * onEvent applies a row change to mirror_ and raises changeSeq_; loop wakes on that number, and
 * writeIfNewer saves when it differs from writtenSeq_. flush and the destructor use the same
 * writeIfNewer on the calling thread, with writeMutex_ keeping writers apart. Where locks nest,
 * the list's mutex or writeMutex_ comes first and mirrorMutex_ second.
 */
#include "itemlist/list_autosave.h"

#include <algorithm>

#include "base/filesys.h"
#include "base/paths.h"
#include "itemlist/listfile.h"

namespace fenlio {

namespace {
// A failed write is tried again after this long even without a new change.
constexpr std::chrono::seconds kRetryAfterFailure{5};
}  // namespace

std::string ListAutosave::defaultPath() { return paths::join(paths::dataDir(), "itemlist.autosave.txt"); }

ListAutosave::ListAutosave(ItemList& list, std::string path, RunLog* log, std::chrono::milliseconds delay)
    : list_(list), path_(std::move(path)), log_(log), delay_(delay) {
  mirror_ = list_.rows();
  listenerId_ = list_.addListener([this](const ItemListEvent& e) { onEvent(e); });
  worker_ = std::thread([this] { loop(); });
}

ListAutosave::~ListAutosave() {
  // The listener goes first: removeListener needs the list's mutex, which is held during
  // notifications, so once it returns no other thread is still in onEvent. The final flush after
  // the join therefore sees the last change.
  list_.removeListener(listenerId_);
  {
    std::lock_guard lock(mirrorMutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  worker_.join();
  flush();
}

void ListAutosave::onEvent(const ItemListEvent& event) {
  using Kind = ItemListEvent::Kind;
  if (event.phase != ItemListEvent::Phase::After) return;
  if (event.kind != Kind::Inserted && event.kind != Kind::Removed && event.kind != Kind::Reset) return;
  // Read what changed before taking our own lock: the list is ours to read
  // here (its lock is held on this thread), and the lock order stays list
  // first, mirror second.
  std::vector<ItemRow> inserted;
  std::vector<ItemRow> all;
  if (event.kind == Kind::Inserted) {
    for (int i = event.first; i <= event.last; ++i) inserted.push_back(list_.rowAt(i));
  } else if (event.kind == Kind::Reset) {
    all = list_.rows();
  }
  {
    std::lock_guard lock(mirrorMutex_);
    const auto clampIndex = [this](int i) {
      return static_cast<std::ptrdiff_t>(std::clamp(i, 0, static_cast<int>(mirror_.size())));
    };
    switch (event.kind) {
      case Kind::Inserted:
        mirror_.insert(mirror_.begin() + clampIndex(event.first), std::make_move_iterator(inserted.begin()),
                       std::make_move_iterator(inserted.end()));
        break;
      case Kind::Removed:
        mirror_.erase(mirror_.begin() + clampIndex(event.first), mirror_.begin() + clampIndex(event.last + 1));
        break;
      default:
        mirror_ = std::move(all);
        break;
    }
    ++changeSeq_;
  }
  wake_.notify_all();
}

void ListAutosave::loop() {
  using Clock = std::chrono::steady_clock;
  // Dating the last write one delay back lets the first change be written at once.
  Clock::time_point lastWrite = Clock::now() - delay_;
  bool failed = false;
  std::unique_lock lock(mirrorMutex_);
  std::uint64_t handled = changeSeq_;
  for (;;) {
    const auto changed = [&] { return stopping_ || changeSeq_ != handled; };
    // After a failure the wait may time out without a new change, and the code below then tries
    // the write again.
    if (failed)
      wake_.wait_for(lock, kRetryAfterFailure, changed);
    else
      wake_.wait(lock, changed);
    if (stopping_) return;
    // Coalesce: no two writes closer than the delay.
    wake_.wait_until(lock, lastWrite + delay_, [&] { return stopping_; });
    if (stopping_) return;
    // Taken before unlocking, so a change that arrives during the write makes changeSeq_ differ
    // again and causes another round.
    handled = changeSeq_;
    lock.unlock();
    failed = !writeIfNewer();
    // The delay counts from the end of a write: with 200 ms, a write ending at 1000 and changes at
    // 1050 and 1120 give one write at about 1200.
    lastWrite = Clock::now();
    lock.lock();
  }
}

bool ListAutosave::writeIfNewer() {
  std::lock_guard writeLock(writeMutex_);
  std::vector<ItemRow> rows;
  std::uint64_t seq = 0;
  {
    std::lock_guard lock(mirrorMutex_);
    seq = changeSeq_;
    if (seq == writtenSeq_) return true;
    // The rows are copied so that the file is written without mirrorMutex_, and a slow disk does
    // not hold up onEvent.
    rows = mirror_;
  }
  std::string error;
  if (!listfile::writeListFile(path_, rows, &error)) {
    // failing_ limits the log to one line for a run of failures.
    if (!failing_ && log_ != nullptr) log_->append("  宝贝列表自动保存失败：" + path_ + "（" + error + "）\r\n");
    failing_ = true;
    return false;
  }
  if (failing_ && log_ != nullptr) log_->append("  宝贝列表自动保存已恢复正常：" + path_ + "\r\n");
  failing_ = false;
  // Set only on success, to the number read together with the rows, so failed or newer changes
  // stay pending.
  writtenSeq_ = seq;
  ++writes_;
  return true;
}

bool ListAutosave::flush() { return writeIfNewer(); }

std::uint64_t ListAutosave::writes() const {
  std::lock_guard lock(writeMutex_);
  return writes_;
}

std::optional<std::size_t> ListAutosave::restore() {
  // A crash in the middle of a write leaves its temporary file behind.
  std::string cleanupError;
  const std::vector<std::string> removed = files::removeStaleTemporariesOf(path_, &cleanupError);
  if (log_ != nullptr) {
    for (const std::string& file : removed) log_->append(files::removedTemporaryLine(file));
    if (!cleanupError.empty()) log_->append("  无法清理上次留下的临时文件：" + cleanupError + "\r\n");
  }
  if (!files::exists(path_)) return std::nullopt;
  std::string error;
  auto parsed = listfile::readListFile(path_, &error);
  if (!parsed) {
    if (log_ != nullptr) log_->append("  无法读取上次保存的宝贝列表：" + path_ + "（" + error + "）\r\n");
    return std::nullopt;
  }
  const std::size_t count = parsed->rows.size();
  // This raises a Reset event, so the mirror takes over the restored rows and the file becomes due
  // for writing again.
  list_.replaceAll(parsed->rows);
  if (count > 0 && log_ != nullptr) {
    log_->append("  已恢复上次的宝贝列表：" + std::to_string(count) + " 个宝贝\r\n");
  }
  return count;
}

}  // namespace fenlio
