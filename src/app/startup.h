#pragma once
// Start-up: from the splash window to the visible main window.
#include <QString>
#include <chrono>
#include <functional>
#include <string>

#include "base/deployment.h"
#include "web/credentials.h"

namespace fenlio::app {

class MainWindow;
class SplashWindow;

struct StartupOptions {
  std::string optionsFile;  // empty: options/options.ini in the configuration folder
  std::string deployFile;   // empty: $FENLIO_DEPLOY, else deploy.ini beside the program
  std::string storeFile;    // empty: $FENLIO_STORE, else fenlio.db in the data folder
  // How the credentials are loaded (the web layer's loader by default).
  std::function<web::CredentialList(const Deployment&)> loadCredentials;
  // How long to wait for the loader before giving up on it; the loader keeps
  // its own 15 s limit, this only guards against one that never returns.
  std::chrono::milliseconds credentialWaitLimit{30000};
  bool bindProcessor = true;
  // Restore the list the last session left (and keep saving it).
  bool restoreList = true;
  // Called before a failed start says why: the program then only shows a
  // message, and gives up what a later start needs (the single-copy lock).
  std::function<void()> beforeFailureMessage;
};

enum class StartupStatus {
  Ready,             // the main window is shown
  DeploymentFailed,  // deploy.ini missing or incomplete: exit code 2
  NoCredentials,     // the credential list came out empty: exit code 0
};

struct StartupResult {
  StartupStatus status;
  int exitCode;  // for the process when the status is not Ready
};

inline const QString kCredentialsFailed = QStringLiteral("预定信息 加载失败，请重新启动--");
inline const QString kNewsNotice = QStringLiteral("工具开始页右侧有新信息！请注意查看！");

// Runs the start-up sequence on the window thread with the splash showing.
// The window is built but hidden on entry; on Ready it is shown.
StartupResult runStartup(MainWindow& window, SplashWindow& splash, const StartupOptions& options);

// The run directory: the program's folder when it is writable, else the
// user's data folder.
std::string runDirectory();
// Where the default package goes: the program's folder when it is
// writable, else "Fenlio" in the user's documents folder.
std::string packageFolder();

}  // namespace fenlio::app
