#pragma once
// The collection tab's commands that reach the core: "添加到列表" with the
// collector, the list files and the spreadsheet copy, the generation run
// with its buttons and finished window, and the autosaved list. Long work
// runs on helper threads; the window thread never waits for them.
#include <QObject>
#include <QPointer>
#include <memory>
#include <string>
#include <thread>

#include "app/finished_window.h"
#include "app/web_links.h"
#include "itemlist/spreadsheet_export.h"

namespace fenlio {
class ListAutosave;
namespace collector {
class Collector;
}
namespace engine {
class BatchRunner;
struct RunSummary;
}  // namespace engine
}  // namespace fenlio

namespace fenlio::app {

class MainWindow;

class Features : public QObject {
  Q_OBJECT
 public:
  explicit Features(MainWindow& window);
  ~Features() override;

  // Restores the list saved by the last session and keeps it saved from now on.
  void startAutosave(bool restore);
  // Writes what the autosave still holds (before the process ends at once).
  void flushAutosave();

  void addToList();
  void importList();
  void exportList();
  void openInSpreadsheet();
  void startRun();
  void togglePause();
  void stopRun();

  bool recognizing() const { return recognizing_; }
  bool spreadsheetBusy() const { return spreadsheetBusy_; }
  engine::BatchRunner* runner() const { return runner_.get(); }
  collector::Collector* collector() const { return collector_.get(); }
  FinishedWindow* finishedWindow() const { return finished_; }

  // For tests: how web and local addresses are opened, the spreadsheet
  // converter, and a hook run on each new runner before its first start.
  void setUrlOpener(UrlOpener opener) { opener_ = std::move(opener); }
  void setFileOpener(UrlOpener opener) { fileOpener_ = std::move(opener); }
  void setSpreadsheetOptions(const spreadsheet::Options& options) { spreadsheetOptions_ = options; }
  void setRunnerSetup(std::function<void(engine::BatchRunner&)> setup) { runnerSetup_ = std::move(setup); }
  // How the process ends after "确 定" (once the list is saved).
  void setProcessEnd(std::function<void(int)> end) { processEnd_ = std::move(end); }

  // The automatic package path set by start-up; replaced by a fresh one
  // after a finished run while the box still holds it.
  void setDefaultPackagePath(const QString& path);

 signals:
  void recognitionFinished(int outcome);
  void runFinished();
  void spreadsheetFinished();

 private:
  void refuseListEdit();
  void setRecognizing(bool on);
  void onRunFinished(const engine::RunSummary& summary);
  void onRunProgress(int done, int total);
  void setRunButtons(bool running);
  void ensureRunner();

  MainWindow& window_;
  std::unique_ptr<ListAutosave> autosave_;
  std::unique_ptr<collector::Collector> collector_;
  std::unique_ptr<engine::BatchRunner> runner_;
  std::function<void(engine::BatchRunner&)> runnerSetup_;
  std::function<void(int)> processEnd_;
  std::thread recognizer_;
  std::thread spreadsheet_;
  bool recognizing_ = false;
  bool spreadsheetBusy_ = false;
  spreadsheet::Options spreadsheetOptions_;
  UrlOpener opener_;
  UrlOpener fileOpener_;
  QString lastListFile_;
  QString defaultPackagePath_;
  QPointer<FinishedWindow> finished_;
};

inline const QString kRunEditRefused = QStringLiteral("正在生成数据包，请等生成完成或停止后再修改宝贝列表！");

}  // namespace fenlio::app
