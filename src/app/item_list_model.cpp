#include "app/item_list_model.h"

#include <QMetaObject>
#include <QThread>

#include "itemlist/itemlist.h"

namespace fenlio::app {

ItemListModel::ItemListModel(ItemList& list, QObject* parent) : QAbstractTableModel(parent), list_(list) {
  // Operations from other threads wait for the window thread. The window
  // thread itself must never wait for a thread that uses the list.
  list_.setExecutor([this](const std::function<void()>& op) {
    if (QThread::currentThread() == thread()) {
      op();
      return;
    }
    QMetaObject::invokeMethod(this, [&op] { op(); }, Qt::BlockingQueuedConnection);
  });
  listenerId_ = list_.addListener([this](const ItemListEvent& e) { onListEvent(e); });
}

ItemListModel::~ItemListModel() {
  list_.removeListener(listenerId_);
  list_.setExecutor(nullptr);
}

int ItemListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : list_.rowCount(); }

int ItemListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ItemList::kColumns; }

QVariant ItemListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
    return QString::fromStdString(list_.cellText(index.row(), index.column()));
  }
  if (role == Qt::TextAlignmentRole) return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
  return {};
}

QVariant ItemListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal) return {};
  if (role == Qt::DisplayRole) {
    static const char* const captions[] = {"名称", "价格", "宝贝地址", "ID"};
    if (section >= 0 && section < ItemList::kColumns) return QString::fromUtf8(captions[section]);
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
        changingRows_ = true;
        beginInsertRows(QModelIndex(), e.first, e.last);
      } else {
        endInsertRows();
        changingRows_ = false;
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
