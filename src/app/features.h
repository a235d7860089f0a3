#pragma once
// The collection tab's commands that reach the core. This class runs
// "添加到列表" with the collector and keeps the list saved; the run's
// buttons are RunController's and the list files ListActions'. Long work
// runs on helper threads; the window thread never waits for them.
#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace fenlio {
class ListAutosave;
namespace collector {
class Collector;
}
namespace watch {
class CollectTally;
}
}  // namespace fenlio

namespace fenlio::app {

class ListActions;
class MainWindow;
class RunController;
class WatchDialog;

class Features : public QObject {
  Q_OBJECT
 public:
  explicit Features(MainWindow& window);
  ~Features() override;

  // Restores the list saved by the last session and keeps it saved from now on.
  void startAutosave(bool restore);
  // Writes what the autosave still holds (before the process ends at once).
  void flushAutosave();

  // "添加到列表" (also Enter in the address box).
  void addToList();

  // An address is being recognised: the window takes no other input.
  bool recognizing() const { return recognizing_; }
  // A crawl that recognition started still reads listing pages: it reads
  // the input mode for each page, so the mode must not change meanwhile.
  bool crawling() const;

  collector::Collector* collector() const { return collector_.get(); }
  RunController* run() const { return run_.get(); }
  ListActions* lists() const { return lists_.get(); }
  // "关注的店铺" (a message instead when there is no record).
  void openWatchDialog();
  WatchDialog* watchDialog() const { return watchDialog_.get(); }

  // How the process ends after "确 定" (once the list is saved).
  void setProcessEnd(std::function<void(int)> end) { processEnd_ = std::move(end); }

 signals:
  void recognitionFinished(int outcome);

 private:
  void setRecognizing(bool on);
  void onRecognized(int outcome);
  void watchCrawl();
  // The collect is over: its counts go to the log, its states to the list.
  void closeTally();
  void saveNewOnly(bool on);

  MainWindow& window_;
  std::unique_ptr<ListAutosave> autosave_;
  std::unique_ptr<collector::Collector> collector_;
  std::unique_ptr<RunController> run_;
  std::unique_ptr<ListActions> lists_;
  std::function<void(int)> processEnd_;
  std::thread recognizer_;
  bool recognizing_ = false;
  QTimer crawlWatch_;
  // What the record says of the rows the current collect finds (none
  // without a record).
  std::shared_ptr<watch::CollectTally> tally_;
  std::string tallyShop_;
  std::unique_ptr<WatchDialog> watchDialog_;
};

}  // namespace fenlio::app
