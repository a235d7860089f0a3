#pragma once
// The item list on the collection tab: four columns, whole-row multiple
// selection kept in step with the list's own selection, and the context
// menu "列表菜单". Columns start at their designed widths; a wider view gives
// its extra room to the address column, and the user can size any column.
#include <QTableView>

#include "app/web_links.h"

class QMenu;

namespace fenlio::app {

class ItemListModel;

class ItemListView : public QTableView {
  Q_OBJECT
 public:
  ItemListView(ItemListModel* model, QWidget* parent = nullptr);

  QMenu* contextMenu() const { return menu_; }
  void setUrlOpener(UrlOpener opener) { opener_ = std::move(opener); }

  // The context menu's commands.
  void copyName();
  void copyAddress();
  // Hands the current row's address to the desktop's opener when it is an
  // http or https address; anything else is ignored without a message.
  // True when a program took it; openFailed when none did.
  bool openAddress();
  void deleteSelected();

  // While a generation run uses the list, commands that change it are refused.
  void setEditingLocked(bool locked);
  bool editingLocked() const { return editingLocked_; }
  // While an address is recognised the menu does not open.
  void setMenuEnabled(bool enabled) { menuEnabled_ = enabled; }
  bool menuEnabled() const { return menuEnabled_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 signals:
  void exportRequested();
  void openInSpreadsheetRequested();
  void editRefused();
  void openFailed(OpenResult result, const QString& target);

 private:
  void copyColumn(int column);
  // Gives the address column the room the view has beyond the designed
  // widths, until the user sizes that column.
  void fitAddressColumn();
  void pushSelectionToList();
  void pullSelectionFromList();

  ItemListModel* model_;
  QMenu* menu_;
  UrlOpener opener_;
  bool pulling_ = false;
  bool pushing_ = false;
  bool editingLocked_ = false;
  bool menuEnabled_ = true;
  bool fitting_ = false;
  bool addressWidthChosen_ = false;
};

}  // namespace fenlio::app
