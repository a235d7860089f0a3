#pragma once
// The collection tab: the address row, the item list with its buttons and
// count, the package path, the run buttons and the operation log.
#include <QWidget>
#include <string>

#include "app/package_path.h"

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;

namespace fenlio {
class ItemList;
}

namespace fenlio::app {

class AddressBox;
class PathBox;
class InputMode;
class ItemListModel;
class ItemListView;
class LogView;
class Prompter;

class CollectionTab : public QWidget {
  Q_OBJECT
 public:
  CollectionTab(ItemList& items, const InputMode& mode, Prompter& prompter, QWidget* parent = nullptr);

  // The package path box and what was derived from it when it was last set
  // by start-up or by "更改"; typing into the box changes only the path. The
  // box shows the system's separators; packagePath() is the path with "/",
  // whichever the seller typed.
  void setPackagePath(const QString& path);
  QString packagePath() const;
  const PackageTarget& packageTarget() const { return target_; }
  // The handler of "更改".
  void choosePackagePath();
  // Whether "更改" chose `path` while a file stood there, so that the save
  // dialog asked already whether to replace it. Good for one start: the
  // file may be a package of that run the next time.
  bool takeReplaceAgreed(const QString& path);

  // The address caption for the current mode.
  void setAddressCaption(const QString& caption);

  QLabel* addressCaption() const { return caption_; }
  AddressBox* addressBox() const { return address_; }
  QPushButton* addButton() const { return add_; }
  ItemListModel* model() const { return model_; }
  ItemListView* listView() const { return view_; }
  QLabel* countLabel() const { return count_; }
  // Beside the count: "新 N" after a collect (empty before the first).
  QLabel* newCountLabel() const { return newCount_; }
  // "只收集新宝贝" and "关注的店铺".
  QCheckBox* newOnlyBox() const { return newOnly_; }
  QPushButton* watchButton() const { return watch_; }
  QPushButton* deleteButton() const { return delete_; }
  QPushButton* clearButton() const { return clear_; }
  QPushButton* importButton() const { return import_; }
  QPushButton* exportButton() const { return export_; }
  PathBox* pathBox() const { return path_; }
  QPushButton* changePathButton() const { return change_; }
  QPushButton* generateButton() const { return generate_; }
  QPushButton* pauseButton() const { return pause_; }
  QPushButton* stopButton() const { return stop_; }
  LogView* logView() const { return log_; }
  QProgressBar* runProgress() const { return progress_; }

  // While a run uses the list, the buttons that change it are refused and
  // "生成数据包" is off.
  void setListLocked(bool locked);
  // While an address is recognised the tab takes no input but the run's
  // pause and stop; the list can still be scrolled.
  void setInputLocked(bool locked);

  // The address caption's hint that no input mode was chosen yet.
  void showModeHint();

 signals:
  void listEditRefused();
  // "更改" gave a usable package path.
  void packagePathChosen(const QString& path);

 private:
  void updateGenerateButton();

  ItemList& items_;
  Prompter& prompter_;
  PackageTarget target_;
  QString replaceAgreed_;  // see takeReplaceAgreed
  bool listLocked_ = false;
  bool inputLocked_ = false;

  QLabel* caption_;
  AddressBox* address_;
  QPushButton* add_;
  ItemListModel* model_;
  ItemListView* view_;
  QLabel* count_;
  QLabel* newCount_;
  QCheckBox* newOnly_;
  QPushButton* watch_;
  QPushButton* delete_;
  QPushButton* clear_;
  QPushButton* import_;
  QPushButton* export_;
  PathBox* path_;
  QPushButton* change_;
  QPushButton* generate_;
  QPushButton* pause_;
  QPushButton* stop_;
  LogView* log_;
  QProgressBar* progress_;
};

// The address caption while no input mode is chosen and "添加到列表" was pressed.
inline const QString kModeHintCaption = QStringLiteral("请先选择采集方式：");
// The log line that goes with it.
inline const char* const kModeHintLine = "  请先点击“单个采集”、“列表采集”或“店铺采集”选择采集方式，再添加到列表！\r\n";

}  // namespace fenlio::app
