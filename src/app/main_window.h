#pragma once
// The main window "Fenlio V3.19": the header strip with the toolbar, the
// mode banner and the four tabs "开始", "采集", "配置", "帮助".
#include <QWidget>
#include <memory>

#include "app/web_links.h"

class QTabWidget;

namespace fenlio::app {

struct AppContext;
class CollectionTab;
class ConfigPage;
class Features;
class HeaderStrip;
class ModeBanner;
class Prompter;
class TextPage;
class TrayExit;
class TrayIcon;

inline const QString kWindowCaption = QStringLiteral("Fenlio V3.19");

class MainWindow : public QWidget {
  Q_OBJECT
 public:
  MainWindow(AppContext& context, Prompter& prompter, QWidget* parent = nullptr);
  ~MainWindow() override;

  // The toolbar's click handler, 1-based position; other positions do nothing.
  void switchPage(int position);
  // Connects the toolbar (done once, while the window is created).
  void buildToolbar();

  // Shows the window in front, back from the tray or from the taskbar,
  // in the state it had (a maximised window comes back maximised).
  void bringToFront();

  AppContext& context() const { return context_; }
  Prompter& prompter() const { return prompter_; }
  HeaderStrip* header() const { return header_; }
  ModeBanner* banner() const { return banner_; }
  QTabWidget* tabs() const { return tabs_; }
  TextPage* startPage() const { return start_; }
  CollectionTab* collection() const { return collection_; }
  ConfigPage* configPage() const { return config_; }
  TextPage* helpPage() const { return help_; }
  TrayIcon* trayIcon() const { return trayIcon_; }
  TrayExit* trayExit() const { return tray_; }
  Features* features() const { return features_.get(); }

  // Whether a generation run is under way (list edits are refused, and the
  // exit confirmation warns).
  void setRunUnderway(bool underway);
  bool runUnderway() const { return runUnderway_; }

  // While an address is recognised the window takes no input but the exit
  // and the run's pause and stop; no page or mode switch happens.
  void setRecognizing(bool on);
  // While a crawl reads listing pages the input mode stays: the buttons of
  // the other two modes are off and switching to them is refused.
  void setCrawling(bool on);

  // Tells the user (a message box and a log line) that an address or file
  // could not be opened.
  void reportOpenFailure(OpenResult result, const QString& target);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void changeMode(const std::string& mode);
  // Whether the toolbar's button at a position may be used now.
  bool positionAllowed(int position) const;
  void updateToolbar();

  AppContext& context_;
  Prompter& prompter_;
  HeaderStrip* header_;
  ModeBanner* banner_;
  QTabWidget* tabs_;
  TextPage* start_;
  CollectionTab* collection_;
  ConfigPage* config_;
  TextPage* help_;
  TrayIcon* trayIcon_;
  TrayExit* tray_;
  // Goes before the tabs: its helper threads use the list the tabs show.
  std::unique_ptr<Features> features_;
  bool toolbarBuilt_ = false;
  bool runUnderway_ = false;
  bool recognizing_ = false;
  bool crawling_ = false;
};

}  // namespace fenlio::app
