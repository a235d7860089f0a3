#pragma once
// The list's file commands: "导入列表", "导出列表" and the spreadsheet copy
// "用EXCEL打开宝贝列表". The workbook is written on a helper thread with a
// copy of the rows (a long list takes seconds); the window thread never
// waits for it.
#include <QObject>
#include <QString>
#include <thread>

#include "app/web_links.h"
#include "itemlist/spreadsheet_export.h"

namespace fenlio::app {

class MainWindow;

class ListActions : public QObject {
  Q_OBJECT
 public:
  explicit ListActions(MainWindow& window);
  ~ListActions() override;

  void importList();
  void exportList();
  void openInSpreadsheet();

  bool spreadsheetBusy() const { return spreadsheetBusy_; }

  // For tests: how a local file is opened, and the rows a worksheet takes.
  void setFileOpener(UrlOpener opener) { fileOpener_ = std::move(opener); }
  void setSpreadsheetOptions(const spreadsheet::Options& options) { spreadsheetOptions_ = options; }

 signals:
  void spreadsheetFinished();

 private:
  void refuseListEdit();
  // The last list file, else where file dialogs open by default.
  QString dialogStartForLists() const;

  MainWindow& window_;
  std::thread spreadsheet_;
  bool spreadsheetBusy_ = false;
  spreadsheet::Options spreadsheetOptions_;
  UrlOpener fileOpener_;
  QString lastListFile_;
};

inline const QString kRunEditRefused = QStringLiteral("正在生成数据包，请等生成完成或停止后再修改宝贝列表！");

}  // namespace fenlio::app
