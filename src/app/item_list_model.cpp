/*
 * Makes every list operation run on the window thread and turns the list's events into Qt model
 * changes. The executor set in the constructor runs an operation at once on the window thread;
 * elsewhere it posts it and blocks until it is done or cancelled. Each event arrives twice, before
 * and after the change, which gives the begin and end calls Qt needs. Row changes also post a fill
 * that looks up missing states, kept by item id. Detaching ends all this, and waiting callers then
 * run their operations themselves.
 */
#include "app/item_list_model.h"

#include <QMetaObject>
#include <QThread>
#include <condition_variable>
#include <mutex>
#include <set>

#include "itemlist/itemlist.h"

namespace fenlio::app {

// Operations from other threads wait for the window thread. The window
// thread itself must never wait for a thread that uses the list. A waiting
// call can be released when the model goes (the thread then runs the
// operation itself), so that taking the model down never waits on a thread
// that waits on it.
struct ItemListModel::Gate {
  struct Call {
    enum class State { Waiting, Running, Done, Cancelled };
    std::mutex mutex;
    std::condition_variable cv;
    State state = State::Waiting;
  };
  // Guards closed and pending. It is taken before a call's own mutex, never while that one is
  // held.
  std::mutex mutex;
  bool closed = false;
  QThread* windowThread = nullptr;
  std::set<std::shared_ptr<Call>> pending;

  void close() {
    std::lock_guard lock(mutex);
    closed = true;
    for (const auto& call : pending) {
      std::lock_guard callLock(call->mutex);
      // Only a waiting call may be cancelled: one already running ends as Done, and cancelling it
      // would make the caller run the operation twice.
      if (call->state == Call::State::Waiting) call->state = Call::State::Cancelled;
      call->cv.notify_all();
    }
    pending.clear();
  }
};

ItemListModel::ItemListModel(ItemList& list, QObject* parent)
    : QAbstractTableModel(parent), list_(list), gate_(std::make_shared<Gate>()) {
  gate_->windowThread = thread();
  // The executor holds its own share of the gate, so a thread still inside it can use the gate
  // after the model has gone.
  std::shared_ptr<Gate> gate = gate_;
  list_.setExecutor([this, gate](const std::function<void()>& op) {
    using State = Gate::Call::State;
    // The window thread must not post and wait here: it would be waiting for its own event loop.
    if (QThread::currentThread() == gate->windowThread) {
      op();
      return;
    }
    auto call = std::make_shared<Gate::Call>();
    {
      std::lock_guard lock(gate->mutex);
      if (gate->closed) {
        op();
        return;
      }
      gate->pending.insert(call);
      // Posting under the gate's lock: the model cannot be closed in between.
      QMetaObject::invokeMethod(
          this,
          [call, &op] {
            {
              std::lock_guard callLock(call->mutex);
              // A cancelled call's event can still be delivered. It must not touch op, a reference
              // into a caller that may have returned already.
              if (call->state != State::Waiting) return;
              call->state = State::Running;
            }
            op();
            std::lock_guard callLock(call->mutex);
            call->state = State::Done;
            call->cv.notify_all();
          },
          Qt::QueuedConnection);
    }
    std::unique_lock callLock(call->mutex);
    // The state is tested before sleeping, so a call that finished before the wait began is not
    // missed.
    call->cv.wait(callLock, [&] { return call->state == State::Done || call->state == State::Cancelled; });
    const bool cancelled = call->state == State::Cancelled;
    // Released before the gate's mutex is taken, since close() locks the two in the opposite order
    // and could deadlock with this thread.
    callLock.unlock();
    {
      std::lock_guard lock(gate->mutex);
      gate->pending.erase(call);
    }
    // A cancelled operation has run nowhere yet, so it runs here, once.
    if (cancelled) op();
  });
  listenerId_ = list_.addListener([this](const ItemListEvent& e) { onListEvent(e); });
}

ItemListModel::~ItemListModel() { detachFromList(); }

void ItemListModel::detachFromList() {
  if (detached_) return;
  beginResetModel();
  list_.removeListener(listenerId_);
  list_.setExecutor(nullptr);
  gate_->close();
  // Set before endResetModel(), so that views reading the model again find no rows.
  detached_ = true;
  endResetModel();
}

int ItemListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() || detached_ ? 0 : list_.rowCount();
}

int ItemListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kViewColumns; }

QVariant ItemListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || detached_) return {};
  if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
    if (index.column() == kStatusColumn) {
      // Column 3 is the ID. Rows that share an id therefore show the same state.
      const auto it = statuses_.find(list_.cellText(index.row(), 3));
      return it == statuses_.end() ? QString() : it->second;
    }
    return QString::fromStdString(list_.cellText(index.row(), index.column()));
  }
  if (role == Qt::TextAlignmentRole) return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
  return {};
}

void ItemListModel::setStatuses(const std::map<std::string, QString>& byId) {
  for (const auto& [id, text] : byId) {
    if (id.empty()) continue;
    QString& shown = statuses_[id];
    if (shown != kBannedStatus) shown = text;
  }
  // With no rows the last index would be row -1, so nothing is emitted.
  if (rowCount() > 0) emit dataChanged(index(0, kStatusColumn), index(rowCount() - 1, kStatusColumn));
  emit newCountChanged(newCountText());
}

void ItemListModel::clearStatuses(const QString& only) {
  for (auto it = statuses_.begin(); it != statuses_.end();) {
    it = only.isEmpty() || it->second == only ? statuses_.erase(it) : std::next(it);
  }
  if (rowCount() > 0) emit dataChanged(index(0, kStatusColumn), index(rowCount() - 1, kStatusColumn));
  scheduleStatusFill();
}

QString ItemListModel::newCountText() const {
  if (detached_) return {};
  // Tells "no row has a state" from "none is new". Rows with "新", "含屏蔽词" and no state give "新 1";
  // without the first row the text is "新 0", not empty.
  bool any = false;
  int fresh = 0;
  for (const ItemRow& row : list_.rows()) {
    const auto it = statuses_.find(row.id);
    if (it == statuses_.end()) continue;
    any = true;
    fresh += it->second == kNewStatus ? 1 : 0;
  }
  return any ? QStringLiteral("新 %1").arg(fresh) : QString();
}

void ItemListModel::scheduleStatusFill() {
  // One posted fill serves all the changes made before it runs, so a burst of inserts causes a
  // single lookup.
  if (fillPending_ || detached_) return;
  fillPending_ = true;
  QMetaObject::invokeMethod(this, &ItemListModel::fillStatuses, Qt::QueuedConnection);
}

void ItemListModel::fillStatuses() {
  // Cleared first, so that a row change from here on can post another fill.
  fillPending_ = false;
  if (detached_) return;
  std::vector<ItemRow> missing;
  if (lookup_) {
    for (const ItemRow& row : list_.rows()) {
      if (!row.id.empty() && statuses_.find(row.id) == statuses_.end()) missing.push_back(row);
    }
  }
  if (!missing.empty()) {
    // setStatuses() emits the new count itself. Ids the lookup leaves out stay missing and are
    // asked for again at the next fill, not in a loop.
    setStatuses(lookup_(missing));
    return;
  }
  emit newCountChanged(newCountText());
}

QVariant ItemListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal) return {};
  if (role == Qt::DisplayRole) {
    static const char* const captions[] = {"名称", "价格", "宝贝地址", "ID", "状态"};
    if (section >= 0 && section < kViewColumns) return QString::fromUtf8(captions[section]);
  }
  if (role == Qt::TextAlignmentRole) return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
  return {};
}

Qt::ItemFlags ItemListModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

// Runs on the window thread (the executor sees to it) with the list locked.
void ItemListModel::onListEvent(const ItemListEvent& e) {
  using Kind = ItemListEvent::Kind;
  const bool before = e.phase == ItemListEvent::Phase::Before;
  switch (e.kind) {
    case Kind::Inserted:
      if (before) {
        // Set before Qt's begin call and cleared after its end call, because both emit signals
        // whose receivers may ask changingRows().
        changingRows_ = true;
        beginInsertRows(QModelIndex(), e.first, e.last);
      } else {
        endInsertRows();
        changingRows_ = false;
        scheduleStatusFill();
      }
      break;
    case Kind::Removed:
      if (before) {
        changingRows_ = true;
        beginRemoveRows(QModelIndex(), e.first, e.last);
      } else {
        endRemoveRows();
        changingRows_ = false;
        emit listSelectionChanged();
        scheduleStatusFill();
      }
      break;
    case Kind::Reset:
      if (before) {
        changingRows_ = true;
        beginResetModel();
      } else {
        endResetModel();
        changingRows_ = false;
        emit listSelectionChanged();
        scheduleStatusFill();
      }
      break;
    case Kind::Selection:
      if (!before) emit listSelectionChanged();
      break;
    case Kind::Count:
      if (!before) emit countChanged(QString::fromStdString(list_.countText()));
      break;
  }
}

}  // namespace fenlio::app
