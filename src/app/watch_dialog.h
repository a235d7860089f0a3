#pragma once
// "关注的店铺": the shops the seller follows, kept in the record. Adds the
// address in the address box (in the current input mode), removes the
// chosen one, and runs the watch on a helper thread: each shop's new items
// into a package of their own, with progress in the operation log.
#include <QDialog>
#include <functional>
#include <memory>
#include <thread>
#include <utility>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace fenlio::watch {
class ShopWatch;
}

namespace fenlio::app {

struct AppContext;
class Prompter;

class WatchDialog : public QDialog {
  Q_OBJECT
 public:
  // The address box's text and the input mode, for "添加当前地址".
  using CurrentAddress = std::function<std::pair<QString, QString>()>;
  // `ctx.record` must be set. `outDir` is proposed as the packages' folder.
  WatchDialog(AppContext& ctx, Prompter& prompter, CurrentAddress current, const QString& outDir,
              QWidget* parent = nullptr);
  // Stops a run under way and waits for it.
  ~WatchDialog() override;

  // Adds `address` in input mode `mode` ("店铺" or "列表"); says why not
  // in a message box.
  void addAddress(const QString& address, const QString& mode);
  void removeChosen();
  void startRun();
  bool running() const { return worker_.joinable(); }

  QListWidget* shops() const { return shops_; }
  QPushButton* runButton() const { return run_; }
  QLineEdit* outDirBox() const { return outDir_; }

 signals:
  void runFinished();

 private:
  void refresh();
  void onRunFinished(const QString& summary);

  AppContext& ctx_;
  Prompter& prompter_;
  CurrentAddress current_;
  QListWidget* shops_;
  QPushButton* remove_;
  QPushButton* run_;
  QLineEdit* outDir_;
  QCheckBox* includeChanged_;
  QLabel* status_;
  std::unique_ptr<watch::ShopWatch> watch_;
  std::thread worker_;
};

inline const QString kWatchTitle = QStringLiteral("关注的店铺");

}  // namespace fenlio::app
