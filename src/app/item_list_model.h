#pragma once
// The item list as a Qt table model. The model installs the list's executor,
// so that every list operation made on another thread runs on the window
// thread while the caller waits; the list's events then drive the model.
#include <QAbstractTableModel>
#include <map>
#include <memory>
#include <string>

namespace fenlio {
class ItemList;
struct ItemListEvent;
}  // namespace fenlio

namespace fenlio::app {

class ItemListModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  explicit ItemListModel(ItemList& list, QObject* parent = nullptr);
  ~ItemListModel() override;

  ItemList& list() const { return list_; }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  // Takes the model off the list: no executor, no events, no rows shown.
  // Helper threads that use the list then run its operations themselves.
  void detachFromList();

  // True while the list is in the middle of adding or removing rows.
  bool changingRows() const { return changingRows_; }

  // What the record says of these ids, shown in the "状态" column of every
  // row that carries one (later calls add to and replace earlier ones).
  void setStatuses(const std::map<std::string, QString>& byId);

 signals:
  // The list's selection may differ from the view's now.
  void listSelectionChanged();
  // The count label's new text.
  void countChanged(const QString& text);

 private:
  void onListEvent(const ItemListEvent& event);

  struct Gate;

  ItemList& list_;
  std::shared_ptr<Gate> gate_;
  int listenerId_ = 0;
  bool changingRows_ = false;
  bool detached_ = false;
  std::map<std::string, QString> statuses_;
};

// The list's four columns, then "状态", which is the model's alone.
inline constexpr int kStatusColumn = 4;
inline constexpr int kViewColumns = 5;
inline constexpr int kColumnWidths[kViewColumns] = {500, 100, 50, 100, 140};

}  // namespace fenlio::app
