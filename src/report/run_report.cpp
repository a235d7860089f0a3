/*
 * Builds the report's text, finds where it belongs beside the package, and gathers a run's lines
 * from several threads. ReportBook stores each line with its row and kind under a mutex, and
 * lines() returns them sorted for reportCsv to write. The fixed header doubles as the mark by
 * which isOurReport knows an existing report, and reportPathFor relies on that to avoid taking
 * another file's place.
 */
#include "report/run_report.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "platform/files.h"
#include "report/csv_field.h"

namespace fenlio::report {

const char* const kJournalName = "断点记录";
// A change to these bytes makes reports written with the former header count as foreign, so a new
// numbered file would be started beside them.
const char* const kReportHeader =
    "\xEF\xBB\xBF"
    "宝贝ID,标题,结果,原因,地址\r\n";

namespace {
// resultOf searches this list, so a new Result must be added here too, or its words will not be
// recognised when a report is read back.
const Result kAllResults[] = {Result::Copied,      Result::FromJournal,   Result::Failed,   Result::Banned,
                              Result::NoAllowance, Result::PictureFailed, Result::CheckNote};
}

std::string resultText(Result result) {
  switch (result) {
    case Result::Copied:
      return "已复制";
    case Result::FromJournal:
      return std::string("取自") + kJournalName;
    case Result::Failed:
      return "复制失败";
    case Result::Banned:
      return "含屏蔽词";
    case Result::NoAllowance:
      return "因接口额度未复制";
    case Result::PictureFailed:
      return "图片失败";
    case Result::CheckNote:
      return "检查提示";
  }
  return {};
}

std::optional<Result> resultOf(const std::string& words) {
  for (const Result r : kAllResults) {
    if (resultText(r) == words) return r;
  }
  return std::nullopt;
}

std::string reportCsv(const std::vector<ReportLine>& lines) {
  std::string out = kReportHeader;
  for (const ReportLine& l : lines) {
    out += csvField(l.id) + "," + csvField(l.title) + "," + csvField(resultText(l.result)) + "," + csvField(l.cause) +
           "," + csvField(l.address) + "\r\n";
  }
  return out;
}

bool isOurReport(const std::string& path) {
  std::ifstream in(platform::pathFromUtf8(path), std::ios::binary);
  const std::string header = kReportHeader;
  std::string head(header.size(), '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  // A file shorter than the header fails on the byte count; anything after the header is not
  // looked at.
  return in.gcount() == static_cast<std::streamsize>(header.size()) && head == header;
}

std::optional<std::string> reportPathFor(const std::string& packagePath) {
  namespace fs = std::filesystem;
  const fs::path path = platform::pathFromUtf8(packagePath);
  const std::string file = platform::utf8FromPath(path.filename());
  // Cut at the first dot: "shop.v2.csv" gives "shop", and ".csv" gives an empty base and so no
  // path.
  const std::string base = file.substr(0, file.find('.'));
  if (base.empty()) return std::nullopt;
  for (int n = 1;; ++n) {
    const std::string name = base + "-报告" + (n == 1 ? std::string() : "-" + std::to_string(n)) + ".csv";
    const std::string candidate = platform::utf8FromPath(path.parent_path() / platform::pathFromUtf8(name));
    std::error_code ec;
    // Does not follow links, so a symbolic link counts as taken, even a broken one or one that
    // leads to a report, and the next number is tried.
    const fs::file_status st = fs::symlink_status(platform::pathFromUtf8(candidate), ec);
    if (!fs::exists(st)) return candidate;
    if (fs::is_regular_file(st) && isOurReport(candidate)) return candidate;
  }
}

void ReportBook::add(std::size_t row, int part, ReportLine line) {
  std::lock_guard lock(mutex_);
  // The size before insertion serves as the sequence number; the lock keeps it unique and in order
  // of arrival.
  entries_.push_back({row, part, entries_.size(), std::move(line)});
}

void ReportBook::item(std::size_t row, ReportLine line) { add(row, 0, std::move(line)); }
void ReportBook::picture(std::size_t row, ReportLine line) { add(row, 1, std::move(line)); }
void ReportBook::finding(std::size_t row, ReportLine line) { add(row, 2, std::move(line)); }

std::vector<ReportLine> ReportBook::lines() const {
  std::vector<Entry> entries;
  {
    std::lock_guard lock(mutex_);
    // Copied under the lock, so that sorting does not hold up threads still adding lines.
    entries = entries_;
  }
  // Row first, then kind, then arrival: a picture of row 2 that was added before row 1's item
  // still comes after everything of row 1 and after row 2's own line.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.row != b.row) return a.row < b.row;
    if (a.part != b.part) return a.part < b.part;
    return a.seq < b.seq;
  });
  std::vector<ReportLine> out;
  out.reserve(entries.size());
  for (Entry& e : entries) out.push_back(std::move(e.line));
  return out;
}

}  // namespace fenlio::report
