#include "run/run_report_steps.h"

#include "base/filesys.h"
#include "report/package_check.h"
#include "run/csv_row.h"

namespace fenlio::engine {

int checkPackagedRows(const std::vector<PackagedRow>& rows, const std::set<std::uint64_t>& fromJournal,
                      const std::function<std::size_t(std::uint64_t key)>& rowIndex, int layout,
                      const std::string& pictureFolder, RunLog& log, report::ReportBook& book) {
  int findings = 0;
  std::vector<std::string> fields;
  for (const PackagedRow& packaged : rows) {
    const std::size_t at = rowIndex(packaged.from.key);
    splitCsvRow(packaged.packageRow, fields);
    const bool reused = fromJournal.count(packaged.from.key) != 0;
    const std::string title = fields.empty() ? packaged.from.name : report::rowTitle(fields);
    book.item(at, {packaged.from.id, title, reused ? report::Result::FromJournal : report::Result::Copied, {},
                   packaged.from.address});
    for (const FailedPicture& p : packaged.failedPictures) book.picture(at, pictureLine(packaged.from, title, p));
    for (const report::Finding& f : report::checkRow(fields, layout, pictureFolder)) {
      log.append(report::findingLine(f));
      book.finding(at, {packaged.from.id, f.title, report::Result::CheckNote, f.limit, {}});
      ++findings;
    }
  }
  return findings;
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

report::ReportLine pictureLine(const ItemRow& row, const std::string& title, const FailedPicture& picture) {
  return {row.id, title, report::Result::PictureFailed, picture.cause, picture.url};
}

}  // namespace fenlio::engine
