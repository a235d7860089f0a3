/*
 * Turns the results of a run's items into report lines and, at the end, into a report file whose
 * path derives from the package's. An item that ends goes through checkPackagedRow or
 * bookFailedItem, and rows taken from a journal pass the same check. The functions keep no state:
 * lines collect in the caller's ReportBook under the row's place in the run, and writeRunReport
 * turns them into the file.
 */
#include "run/run_report_steps.h"

#include "base/filesys.h"
#include "base/timetext.h"
#include "base/text.h"
#include "report/package_check.h"
#include "run/csv_row.h"

namespace fenlio::engine {

int checkPackagedRow(const CheckedRow& row, std::size_t at, int layout, const std::string& pictureFolder, RunLog& log,
                     report::ReportBook& book) {
  std::vector<std::string> fields;
  splitCsvRow(row.bytes, fields);
  // A row that splits into no fields still gets a line, under the name it has in the list.
  const std::string title = fields.empty() ? row.from.name : report::rowTitle(fields);
  book.item(at, {row.from.id,
                 title,
                 row.fromJournal ? report::Result::FromJournal : report::Result::Copied,
                 {},
                 row.from.address});
  for (const FailedPicture& p : row.failedPictures) book.picture(at, pictureLine(row.from, title, p));
  int findings = 0;
  // A cut title is booked but neither logged nor counted: with two findings from checkRow besides,
  // the book gets three notes and the caller 2.
  if (!row.cutFrom.empty()) {
    book.finding(at, {row.from.id,
                      title,
                      report::Result::CheckNote,
                      "标题超过 60 字节（30 个汉字），已截短；原标题：" + row.cutFrom,
                      {}});
  }
  for (const report::Finding& f : report::checkRow(fields, layout, pictureFolder)) {
    log.append(report::findingLine(f));
    book.finding(at, {row.from.id, f.title, report::Result::CheckNote, f.limit, {}});
    ++findings;
  }
  return findings;
}

void bookFailedItem(const ItemRow& row, const std::string& cause, const std::vector<FailedPicture>& failedPictures,
                    std::size_t at, report::ReportBook& book) {
  book.item(at, {row.id, row.name, report::Result::Failed, cause, row.address});
  for (const FailedPicture& p : failedPictures) book.picture(at, pictureLine(row, row.name, p));
}

void bookLeftForAllowance(const std::vector<ItemRow>& rows, const std::set<std::uint64_t>& left, std::int64_t freeAt,
                          report::ReportBook& book) {
  const std::string cause = "接口调用额度已用完，" + localTimeText(freeAt, "%Y-%m-%d %H:%M") + " 后可以继续";
  for (std::size_t at = 0; at < rows.size(); ++at) {
    const ItemRow& row = rows[at];
    // `at` counts skipped rows too, so a line keeps its row's place in the run.
    if (left.count(row.key) != 0) book.item(at, {row.id, row.name, report::Result::NoAllowance, cause, row.address});
  }
}

std::string cutLongTitle(std::string& title) {
  // Measured in GBK bytes, not in the string's own length; a title exactly at the limit stays
  // whole.
  if (report::gbkBytes(title) <= report::kTitleMaxGbkBytes) return {};
  std::string was = title;
  title = report::cutTitle(title);
  return was;
}

std::string writeRunReport(const std::string& packagePath, const report::ReportBook& book, RunLog& log) {
  const auto path = report::reportPathFor(packagePath);
  if (!path) return {};
  std::string error;
  if (!files::writeAtomically(*path, report::reportCsv(book.lines()), &error)) {
    log.append(" 报告没有写成：" + *path + "  原因：" + error + "\r\n");
    return {};
  }
  log.append(" 报告：" + *path + "\r\n");
  return *path;
}

std::string writeJournalReport(const std::string& packagePath, const std::vector<JournalRow>& rows, int layout,
                               const std::string& pictureFolder, RunLog& log) {
  report::ReportBook book;
  for (std::size_t at = 0; at < rows.size(); ++at) {
    const JournalRow& r = rows[at];
    // The key is 0, as nothing on the way to the report reads it.
    const ItemRow from{r.name, r.price, r.address, r.id, 0};
    // CheckedRow holds references, so the temporary picture list lives only until this call ends;
    // don't store the row.
    checkPackagedRow({from, r.packageRow, failedPicturesOf(r, pictureFolder), true, {}}, at, layout, pictureFolder,
                     log, book);
  }
  return writeRunReport(packagePath, book, log);
}

std::string itemFailureCause(const ResponseDocument& doc, bool noAnswer, long status, const std::string& cause) {
  std::string out;
  // Tested first, so that without an answer the document is not consulted.
  if (noAnswer) {
    out = cause;
  } else if (doc.empty()) {
    out = "回答无法读取";
  } else if (const std::string msg = doc.text("@1/msg"); !msg.empty()) {
    out = "网关错误 " + doc.text("@1/code") + " " + msg;
    const std::string sub = doc.text("@1/sub_code") + " " + doc.text("@1/sub_msg");
    // Two empty parts join to a single blank, which adds nothing; one empty part leaves an edge
    // blank that is trimmed.
    if (sub != " ") out += "（" + text::trimBlanks(sub) + "）";
  } else {
    out = "回答中没有宝贝标题";
  }
  // Status 0 and 200 to 299 add nothing; 503 appends （HTTP 503）.
  if (status != 0 && (status < 200 || status >= 300)) out += "（HTTP " + std::to_string(status) + "）";
  return out;
}

std::vector<FailedPicture> failedPicturesOf(const JournalRow& row, const std::string& pictureFolder) {
  std::vector<FailedPicture> out;
  out.reserve(row.failures.size());
  for (const JournalFailure& f : row.failures) {
    // An empty path stays empty, or it would turn into the folder itself with a slash.
    out.push_back({f.url, f.path.empty() ? std::string() : pictureFolder + "/" + f.path, f.cause});
  }
  return out;
}

// The last field carries the picture's address, where an item's own line has the item's.
report::ReportLine pictureLine(const ItemRow& row, const std::string& title, const FailedPicture& picture) {
  return {row.id, title, report::Result::PictureFailed, picture.cause, picture.url};
}

}  // namespace fenlio::engine
