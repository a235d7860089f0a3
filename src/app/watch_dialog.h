#pragma once
// "关注的店铺": the shops the seller follows, kept in the record. Adds the
// address in the address box (in the current input mode), removes the
// chosen one after asking, and runs the watch on a helper thread (it can be
// stopped): each shop's new items into a package of their own, with
// progress in the operation log and the packages named at the end.
#include <QDialog>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <utility>

#include "app/web_links.h"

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
  // "停止": the shop under way ends without a package, no further one is read.
  void stopRun();
  bool running() const { return worker_.joinable(); }
  // How the packages' folder is opened after a run (the desktop's opener by default).
  void setOpener(UrlOpener opener) { opener_ = std::move(opener); }
  // Asked before a run, which uses the saved settings: false starts nothing.
  void setBeforeRun(std::function<bool()> beforeRun) { beforeRun_ = std::move(beforeRun); }

  QListWidget* shops() const { return shops_; }
  QPushButton* runButton() const { return run_; }
  QPushButton* stopButton() const { return stop_; }
  QPushButton* removeButton() const { return remove_; }
  QLineEdit* outDirBox() const { return outDir_; }
  QLabel* emptyHint() const { return hint_; }
  QLabel* statusLabel() const { return status_; }

 signals:
  void runFinished();

 protected:
  // Shown again: the list as the record holds it now (the command line may have changed it).
  void showEvent(QShowEvent* event) override {
    refresh();
    QDialog::showEvent(event);
  }

 private:
  void refresh();
  void onRunFinished(const QString& summary, const QString& folder, bool wrote);
  void setRunning(bool on);

  AppContext& ctx_;
  Prompter& prompter_;
  CurrentAddress current_;
  QListWidget* shops_;
  QPushButton* remove_;
  QPushButton* run_;
  QPushButton* stop_;
  QLineEdit* outDir_;
  QLabel* hint_;
  QCheckBox* includeChanged_;
  QLabel* status_;
  std::unique_ptr<watch::ShopWatch> watch_;
  std::thread worker_;
  std::atomic<bool> stopAsked_{false};  // 停止 was pressed during this run (read by the worker)
  UrlOpener opener_;
  std::function<bool()> beforeRun_;
};

inline const QString kWatchEmptyHint = QStringLiteral(
    "关注常复制的店铺，以后点“运行”就把每个店铺的新宝贝各生成一个数据包。添加：先选“店铺采集”或“列表采集”，"
    "在主窗口的地址框输入店铺或分类的地址，再点“添加当前地址”。");

inline const QString kWatchTitle = QStringLiteral("关注的店铺");

}  // namespace fenlio::app
