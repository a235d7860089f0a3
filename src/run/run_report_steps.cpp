#include "run/run_report_steps.h"

#include <unordered_map>

#include "base/filesys.h"
#include "base/text.h"
#include "report/package_check.h"
#include "run/csv_row.h"

namespace fenlio::engine {

int checkPackagedRows(const std::vector<PackagedRow>& rows, const std::set<std::uint64_t>& fromJournal,
                      const std::vector<ItemRow>& order, int layout, const std::string& pictureFolder, RunLog& log,
                      report::ReportBook& book) {
  std::unordered_map<std::uint64_t, std::size_t> rowIndex;
  for (std::size_t i = 0; i < order.size(); ++i) rowIndex.emplace(order[i].key, i);
  int findings = 0;
  std::vector<std::string> fields;
  for (const PackagedRow& packaged : rows) {
    const auto place = rowIndex.find(packaged.from.key);
    const std::size_t at = place != rowIndex.end() ? place->second : order.size();
    splitCsvRow(packaged.packageRow, fields);
    const bool reused = fromJournal.count(packaged.from.key) != 0;
    const std::string title = fields.empty() ? packaged.from.name : report::rowTitle(fields);
    book.item(at, {packaged.from.id,
                   title,
                   reused ? report::Result::FromJournal : report::Result::Copied,
                   {},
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

std::string itemFailureCause(const ResponseDocument& doc, bool noAnswer, long status, const std::string& cause) {
  std::string out;
  if (noAnswer) {
    out = cause;
  } else if (doc.empty()) {
    out = "回答无法读取";
  } else if (const std::string msg = doc.text("@1/msg"); !msg.empty()) {
    out = "网关错误 " + doc.text("@1/code") + " " + msg;
    const std::string sub = doc.text("@1/sub_code") + " " + doc.text("@1/sub_msg");
    if (sub != " ") out += "（" + text::trimBlanks(sub) + "）";
  } else {
    out = "回答中没有宝贝标题";
  }
  if (status != 0 && (status < 200 || status >= 300)) out += "（HTTP " + std::to_string(status) + "）";
  return out;
}

report::ReportLine pictureLine(const ItemRow& row, const std::string& title, const FailedPicture& picture) {
  return {row.id, title, report::Result::PictureFailed, picture.cause, picture.url};
}

}  // namespace fenlio::engine
