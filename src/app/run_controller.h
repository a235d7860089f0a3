#pragma once
// The generation run as the window drives it: "生成数据包", "暂停"/"继续"
// and "停止", the progress beside the log, the finished window, and the
// automatic package path. The run's workers never touch a widget: their
// handlers only post to the window thread.
#include <QObject>
#include <QPointer>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/finished_window.h"
#include "app/web_links.h"
#include "base/rule_settings.h"

namespace fenlio::engine {
class BatchRunner;
struct RunSummary;
struct StartOptions;
}  // namespace fenlio::engine

namespace fenlio::app {

class MainWindow;

class RunController : public QObject {
  Q_OBJECT
 public:
  explicit RunController(MainWindow& window);
  ~RunController() override;

  void startRun();
  void togglePause();
  void stopRun();

  engine::BatchRunner* runner() const { return runner_.get(); }
  FinishedWindow* finishedWindow() const { return finished_; }

  // The automatic package path set by start-up; replaced by a fresh one
  // after a finished run while the box still holds it.
  void setDefaultPackagePath(const QString& path);
  // Start-up: the path last chosen with "更改" (kept in the options file)
  // while no package is there yet, else a fresh automatic one in its folder,
  // else in `defaultFolder`. Paths chosen from now on are kept there.
  void proposePackagePath(const std::string& optionsFile, const std::string& defaultFolder);

  // For tests: how the finished window opens the help page, and a hook run
  // on each new runner before its first start.
  void setUrlOpener(UrlOpener opener) { opener_ = std::move(opener); }
  void setRunnerSetup(std::function<void(engine::BatchRunner&)> setup) { runnerSetup_ = std::move(setup); }

 signals:
  void runFinished();

 private:
  void ensureRunner();
  // Asks whether the file that stands at the package path may be replaced,
  // when one does; false when the user cancelled.
  bool agreeToReplace(const std::string& packagePath, engine::StartOptions& options);
  // Asks what to do with an unfinished run of this package, when there is
  // one; false when the user cancelled.
  bool chooseJournalUse(const std::string& packagePath, engine::StartOptions& options);
  void onRunProgress(int done, int total);
  void onAllowanceWait(int secondsLeft);
  void onRunFinished(const engine::RunSummary& summary);
  void setRunButtons(bool running);
  void showProgress(int done, int total);
  void keepPackagePath(const QString& path);
  // "重新下载失败的图片": the repair goes on a thread of its own; its end
  // reaches the finished window on the window thread.
  void repairPictures(const std::string& packagePath);

  MainWindow& window_;
  std::unique_ptr<engine::BatchRunner> runner_;
  std::function<void(engine::BatchRunner&)> runnerSetup_;
  int done_ = 0;
  int total_ = 0;
  int waitSeconds_ = 0;  // every credential held: seconds left
  UrlOpener opener_;
  QString defaultPackagePath_;
  // The rules under which the last run kept items out: their rows say so
  // until the rules change.
  std::optional<RuleSettings> bannedUnder_;
  std::string optionsFile_;
  QPointer<FinishedWindow> finished_;
  std::thread repair_;
  std::atomic<bool> closing_{false};
};

inline const QString kEmptyListMessage = QStringLiteral("宝贝列表是空的，请先把要复制的宝贝添加到列表！");
// "数据包文件 PATH 已存在，是否替换？" (the path with the system's
// separators) and what each answer does.
QString replaceQuestion(const std::string& packagePath);
inline const char* const kPausedLine = "  已暂停生成数据包，点击“继续”接着生成！\r\n";
inline const char* const kContinuedLine = "  继续生成数据包！\r\n";
inline const char* const kStoppedLine =
    "  已停止生成数据包，这次的数据包不会写出！已复制的宝贝记在断点记录中，再次点击“生成数据包”可以从中断处接着生成。\r\n";

}  // namespace fenlio::app
