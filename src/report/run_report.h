#pragma once
// The report a run leaves beside its package ("<base name>-报告.csv"): one
// line per list row the run took, one per picture that failed, one per
// finding of the check. UTF-8 with a byte order mark and CR LF, so that
// Excel and WPS open it as it is.
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace fenlio::report {

enum class Result {
  Copied,         // "已复制"
  FromJournal,    // rows taken from the run's journal, not fetched again
  Failed,         // "复制失败"
  Banned,         // "含屏蔽词"
  NoAllowance,    // "因接口额度未复制": the gateway's allowance was used up
  PictureFailed,  // "图片失败"
  CheckNote,      // "检查提示"
};

// The 结果 column's words. The journal's name in sellers' texts is one
// constant, so a new name is one line.
extern const char* const kJournalName;
std::string resultText(Result result);
// The result whose words these are; nothing for any other text.
std::optional<Result> resultOf(const std::string& words);

struct ReportLine {
  std::string id;
  std::string title;
  Result result = Result::Copied;
  std::string cause;
  std::string address;
};

// The header line, with the byte order mark.
extern const char* const kReportHeader;
std::string reportCsv(const std::vector<ReportLine>& lines);

// "<package directory><base name>-报告.csv". When a file stands there that is
// not a report of ours (it does not begin with our header), it is kept and
// "-报告-2.csv", "-报告-3.csv", ... is taken: the first that is free or ours.
// Nothing when the package path has no base name.
std::optional<std::string> reportPathFor(const std::string& packagePath);
// Whether the file at `path` is a report this program wrote.
bool isOurReport(const std::string& path);

// A run's lines, gathered from its workers in any order and given out in the
// order of the run's rows: each row's own line, then its pictures, then its
// findings.
class ReportBook {
 public:
  void item(std::size_t row, ReportLine line);
  void picture(std::size_t row, ReportLine line);
  void finding(std::size_t row, ReportLine line);
  std::vector<ReportLine> lines() const;

 private:
  struct Entry {
    std::size_t row;
    int part;  // 0 the item, 1 a picture, 2 a finding
    std::size_t seq;
    ReportLine line;
  };
  void add(std::size_t row, int part, ReportLine line);
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};

}  // namespace fenlio::report
