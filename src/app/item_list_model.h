#pragma once
// The item list as a Qt table model. The model installs the list's executor,
// so that every list operation made on another thread runs on the window
// thread while the caller waits; the list's events then drive the model.
#include <QAbstractTableModel>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace fenlio {
class ItemList;
struct ItemListEvent;
struct ItemRow;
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
  // row that carries one (later calls add to and replace earlier ones, but
  // "含屏蔽词" stays until it is cleared: the rules changed).
  void setStatuses(const std::map<std::string, QString>& byId);
  // Where the states of rows without one come from, whichever way they came
  // into the list (a collect, an import, the list the last session left).
  using StatusLookup = std::function<std::map<std::string, QString>(const std::vector<ItemRow>& rows)>;
  void setStatusLookup(StatusLookup lookup) { lookup_ = std::move(lookup); }
  // Drops every state: the rules or the record changed what they mean.
  void clearStatuses(const QString& only = QString());
  // "新 N": the rows of the list whose state is "新"; empty while no row
  // has a state.
  QString newCountText() const;

 signals:
  // The list's selection may differ from the view's now.
  void listSelectionChanged();
  // The count label's new text.
  void countChanged(const QString& text);
  // The text of "新 N" may differ now.
  void newCountChanged(const QString& text);

 private:
  void onListEvent(const ItemListEvent& event);
  // After rows came or went (posted: the list is locked during its events).
  void scheduleStatusFill();
  void fillStatuses();

  struct Gate;

  ItemList& list_;
  std::shared_ptr<Gate> gate_;
  int listenerId_ = 0;
  bool changingRows_ = false;
  bool detached_ = false;
  std::map<std::string, QString> statuses_;
  StatusLookup lookup_;
  bool fillPending_ = false;
};

inline const QString kNewStatus = QStringLiteral("新");
// A row whose item the last run kept out for a banned word.
inline const QString kBannedStatus = QStringLiteral("含屏蔽词");

// The list's four columns, then "状态", which is the model's alone.
inline constexpr int kStatusColumn = 4;
inline constexpr int kViewColumns = 5;
inline constexpr int kColumnWidths[kViewColumns] = {500, 100, 50, 100, 140};

}  // namespace fenlio::app
