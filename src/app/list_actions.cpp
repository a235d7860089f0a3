/*
 * Runs the list's import, export and spreadsheet commands for the main window. Import and export
 * work on the window thread: they ask for a path, do the transfer and show its result. The
 * spreadsheet copy is written by a helper thread from copied rows, then a call posted back to the
 * window thread joins that thread, reports and opens the file. The busy flag allows one such copy
 * at a time.
 */
#include "app/list_actions.h"

#include <QPushButton>

#include "app/app_context.h"
#include "app/collection_tab.h"
#include "app/item_list_view.h"
#include "app/main_window.h"
#include "app/prompter.h"
#include "app/shown_path.h"
#include "itemlist/list_transfer.h"

namespace fenlio::app {

namespace {
const QString kListFilter = QStringLiteral("宝贝列表文件(*.txt)");
QString q(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

ListActions::ListActions(MainWindow& window) : window_(window), fileOpener_(desktopUrlOpener()) {
  CollectionTab* tab = window_.collection();
  connect(tab->importButton(), &QPushButton::clicked, this, &ListActions::importList);
  connect(tab->exportButton(), &QPushButton::clicked, this, &ListActions::exportList);
  connect(tab->listView(), &ItemListView::exportRequested, this, &ListActions::exportList);
  connect(tab->listView(), &ItemListView::openInSpreadsheetRequested, this, &ListActions::openInSpreadsheet);
  connect(tab, &CollectionTab::listEditRefused, this, &ListActions::refuseListEdit);
}

ListActions::~ListActions() {
  // Destroying a joinable std::thread ends the program, and the helper still uses this object to
  // post its result, so a writer under way is waited for.
  if (spreadsheet_.joinable()) spreadsheet_.join();
}

void ListActions::refuseListEdit() { window_.prompter().message(&window_, kNoticeTitle, kRunEditRefused); }

void ListActions::importList() {
  // Import changes the list a generation run is using, so it is refused; export only reads the
  // rows and has no such check.
  if (window_.runUnderway()) {
    refuseListEdit();
    return;
  }
  AppContext& ctx = window_.context();
  // Importing replaces the list: collected rows are not dropped unasked.
  if (const int rows = ctx.items.rowCount(); rows > 0) {
    const QString question = QStringLiteral("当前列表中有 %1 个宝贝，导入会替换它们。继续吗？").arg(rows);
    if (!window_.prompter().confirm(&window_, kNoticeTitle, question)) return;
  }
  const QString path = window_.prompter().openFileName(&window_, kListFilter, dialogStartForLists());
  if (path.isEmpty()) return;
  // Kept before the import is tried, so the next file dialog starts here even if the file could
  // not be read.
  lastListFile_ = path;
  const listfile::ImportResult r = listfile::importIntoList(path.toStdString(), ctx.items, &ctx.log);
  window_.prompter().message(&window_, q(r.title), q(r.message));
}

void ListActions::exportList() {
  AppContext& ctx = window_.context();
  if (ctx.items.rowCount() == 0) return;
  const QString path =
      window_.prompter().saveFileName(&window_, kListFilter, QStringLiteral("txt"), dialogStartForLists());
  if (path.isEmpty()) return;
  lastListFile_ = path;
  const listfile::ExportResult r = listfile::exportListFile(path.toStdString(), ctx.items.rows());
  if (!r.logLines.empty()) ctx.log.append(r.logLines);
  window_.prompter().message(&window_, q(r.title), q(r.message));
}

QString ListActions::dialogStartForLists() const {
  if (!lastListFile_.isEmpty()) return lastListFile_;
  return dialogStart(window_.collection()->packagePath(), false);
}

void ListActions::openInSpreadsheet() {
  // Assigning to a thread that is still joinable would end the program. The flag stays set until
  // the posted call has joined the helper.
  if (spreadsheetBusy_) return;
  spreadsheetBusy_ = true;
  const std::vector<ItemRow> rows = window_.context().items.rows();
  if (const std::string note = spreadsheet::sheetsNote(rows.size(), spreadsheetOptions_.rowsPerSheet); !note.empty()) {
    window_.context().log.append(note);
  }
  const std::string path = spreadsheet::defaultWorkbookPath();
  const spreadsheet::Options options = spreadsheetOptions_;
  // A long list takes seconds: the workbook is written beside the window, from a copy of the rows.
  spreadsheet_ = std::thread([this, rows, path, options] {
    const spreadsheet::Result r = spreadsheet::writeWorkbook(rows, path, options);
    // The log entry, messages and opener belong to the window thread, so the helper only hands
    // over its result.
    QMetaObject::invokeMethod(
        this,
        [this, r, path] {
          // Posting this call was the helper's last step, so the join hardly waits.
          if (spreadsheet_.joinable()) spreadsheet_.join();
          spreadsheetBusy_ = false;
          const bool written = r.status == spreadsheet::Status::Ok;
          if (!r.logLines.empty()) window_.context().log.append(r.logLines);
          if (!written) {
            if (!r.detail.empty()) window_.context().log.append("  " + r.detail + "\r\n");
            window_.prompter().message(&window_, q(r.title), q(r.message));
          }
          // The entry promises to open the file: hand it over in any case. When
          // the copy was not written the user has just been told why already.
          const QString file = q(path);
          const bool opened = fileOpener_ && fileOpener_(QUrl::fromLocalFile(file));
          // An open failure is reported only for a workbook that was written; otherwise the
          // message above has already been shown.
          if (!opened && written) window_.reportOpenFailure(OpenResult::NoProgram, shownPath(file));
          emit spreadsheetFinished();
        },
        Qt::QueuedConnection);
  });
}

}  // namespace fenlio::app
