/*
 * Shows the list as a table of whole rows and keeps two selections in step, the view's and the
 * list's. A change by the user goes to the list through pushSelectionToList; a change in the list
 * comes back through the model's signal to pullSelectionFromList. The flags pushing_ and pulling_,
 * with the model's changingRows, keep one direction from setting off the other. Menu commands
 * either work on the list directly or leave as signals.
 */
#include "app/item_list_view.h"

#include <QAction>
#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHeaderView>
#include <QItemSelection>
#include <QMenu>
#include <algorithm>

#include "app/item_list_model.h"
#include "itemlist/itemlist.h"

namespace fenlio::app {

namespace {
constexpr int kAddressColumn = 2;
}  // namespace

ItemListView::ItemListView(ItemListModel* model, QWidget* parent)
    : QTableView(parent), model_(model), opener_(desktopUrlOpener()) {
  setObjectName(QStringLiteral("itemList"));
  setModel(model);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setShowGrid(true);
  // Row numbers pass between view and list unchanged, so the view must keep the list's order.
  setSortingEnabled(false);
  setWordWrap(false);
  setAlternatingRowColors(false);
  setFrameShape(QFrame::Box);
  setFrameShadow(QFrame::Plain);
  verticalHeader()->hide();
  horizontalHeader()->setSectionsClickable(false);
  horizontalHeader()->setHighlightSections(false);
  horizontalHeader()->setStretchLastSection(false);
  horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  for (int c = 0; c < kViewColumns; ++c) horizontalHeader()->resizeSection(c, kColumnWidths[c]);
  // The signal comes for resizes made by code as well as by dragging. fitting_ marks the code's
  // own, and the starting widths above are set before this connection, so only other changes count
  // as the user's choice.
  connect(horizontalHeader(), &QHeaderView::sectionResized, this, [this](int column, int, int) {
    if (!fitting_ && column == kAddressColumn) addressWidthChosen_ = true;
  });

  QFont f = font();
  const QStringList families = QFontDatabase::families();
  // The first installed family wins; with neither, the widget's own font family stays.
  for (const QString& family : {QStringLiteral("宋体"), QStringLiteral("SimSun")}) {
    if (families.contains(family)) {
      f.setFamily(family);
      break;
    }
  }
  f.setPixelSize(14);
  f.setWeight(QFont::Normal);
  setFont(f);
  verticalHeader()->setDefaultSectionSize(QFontMetrics(f).height() + 6);

  // The run marks rows as it copies them: the selection must show without focus.
  QPalette pal = palette();
  for (auto role : {QPalette::Highlight, QPalette::HighlightedText}) {
    pal.setColor(QPalette::Inactive, role, pal.color(QPalette::Active, role));
  }
  setPalette(pal);

  menu_ = new QMenu(QStringLiteral("列表菜单"), this);
  menu_->setObjectName(QStringLiteral("列表菜单"));
  connect(menu_->addAction(QStringLiteral("导出宝贝列表")), &QAction::triggered, this, &ItemListView::exportRequested);
  connect(menu_->addAction(QStringLiteral("用IE打开宝贝链接")), &QAction::triggered, this, [this] { openAddress(); });
  connect(menu_->addAction(QStringLiteral("用EXCEL打开宝贝列表")), &QAction::triggered, this,
          &ItemListView::openInSpreadsheetRequested);
  menu_->addSeparator();
  connect(menu_->addAction(QStringLiteral("复制宝贝地址")), &QAction::triggered, this, &ItemListView::copyAddress);
  connect(menu_->addAction(QStringLiteral("复制宝贝名称")), &QAction::triggered, this, &ItemListView::copyName);
  connect(menu_->addAction(QStringLiteral("删除选中宝贝")), &QAction::triggered, this, &ItemListView::deleteSelected);
  menu_->addSeparator();

  setContextMenuPolicy(Qt::CustomContextMenu);
  connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
    // A scroll area reports the position in viewport coordinates, so the viewport does the
    // mapping. menuEnabled_ is read at each request.
    if (menuEnabled_) menu_->popup(viewport()->mapToGlobal(pos));
  });

  // Must come after setModel, which creates the selection model; setting a model again would
  // replace it and lose this connection.
  connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { pushSelectionToList(); });
  connect(model_, &ItemListModel::listSelectionChanged, this, [this] { pullSelectionFromList(); });
}

void ItemListView::resizeEvent(QResizeEvent* event) {
  QTableView::resizeEvent(event);
  fitAddressColumn();
}

// Gives the address column the width the others leave, until the user has resized it. The others
// count 500 + 100 + 100 + 140 = 840 by their starting widths, not their current ones: a viewport
// of 1000 gives 160, while one of 860 would give 20 and so gets the minimum of 50.
void ItemListView::fitAddressColumn() {
  if (addressWidthChosen_) return;
  int others = 0;
  for (int c = 0; c < kViewColumns; ++c) others += c == kAddressColumn ? 0 : kColumnWidths[c];
  const int width = std::max(kColumnWidths[kAddressColumn], viewport()->width() - others);
  // sectionResized is emitted during resizeSection, so the flag must surround that call; otherwise
  // the first fit would pass for the user's choice and stop later ones.
  fitting_ = true;
  horizontalHeader()->resizeSection(kAddressColumn, width);
  fitting_ = false;
}

void ItemListView::copyColumn(int column) {
  ItemList& list = model_->list();
  // With nothing selected the clipboard ends up holding an empty text.
  const std::string text = list.cellText(list.currentRow(), column);
  QGuiApplication::clipboard()->setText(QString::fromStdString(text));
}

void ItemListView::copyName() { copyColumn(0); }
void ItemListView::copyAddress() { copyColumn(2); }

// Returns true only when the address was opened. Just the NoProgram result is signalled; without a
// current row, or with another failure, the caller learns of it from false alone.
bool ItemListView::openAddress() {
  ItemList& list = model_->list();
  const int row = list.currentRow();
  if (row < 0) return false;
  const QString address = QString::fromStdString(list.cellText(row, 2));
  const OpenResult result = openWebAddress(address, opener_);
  if (result == OpenResult::NoProgram) emit openFailed(result, address);
  return result == OpenResult::Opened;
}

// While editing is locked the list stays untouched and editRefused lets the owner tell the user
// why.
void ItemListView::deleteSelected() {
  if (editingLocked_) {
    emit editRefused();
    return;
  }
  model_->list().removeSelected();
}

void ItemListView::setEditingLocked(bool locked) { editingLocked_ = locked; }

void ItemListView::pushSelectionToList() {
  // Row changes move the view's selection by themselves; the list adjusts its
  // own and the view follows it afterwards.
  if (pulling_ || model_->changingRows()) return;
  std::vector<int> rows;
  for (const QModelIndex& index : selectionModel()->selectedRows()) rows.push_back(index.row());
  // The view already shows this selection; rewriting it would upset a drag in progress.
  pushing_ = true;
  // The list may announce the change during this call; pullSelectionFromList then sees pushing_
  // and returns.
  model_->list().setSelection(rows);
  pushing_ = false;
}

// Replaces the view's selection with the list's. An empty list selection clears the view.
void ItemListView::pullSelectionFromList() {
  if (pulling_ || pushing_) return;
  pulling_ = true;
  QItemSelection selection;
  const int lastColumn = model_->columnCount() - 1;
  const std::vector<int> rows = model_->list().selectedRows();
  // Consecutive rows become one range, so that marking a long run stays cheap.
  for (std::size_t i = 0; i < rows.size();) {
    // Rows 2, 3, 4 and 7 give two ranges, 2 to 4 and 7 alone. Rows out of ascending order would
    // still be selected, only in more ranges.
    std::size_t j = i;
    while (j + 1 < rows.size() && rows[j + 1] == rows[j] + 1) ++j;
    selection.select(model_->index(rows[i], 0), model_->index(rows[j], lastColumn));
    i = j + 1;
  }
  // This emits selectionChanged, which leads to pushSelectionToList; pulling_ is still set then,
  // so nothing is written back to the list.
  selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
  pulling_ = false;
}

}  // namespace fenlio::app
