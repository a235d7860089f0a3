#pragma once
// The report's part of a run's end: the check of the package rows before
// the package is written, and the report written beside it.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "base/runlog.h"
#include "engine/response_document.h"
#include "report/run_report.h"
#include "run/batch_run.h"

namespace fenlio::engine {

// A row as the package takes it, for the check and the report.
struct CheckedRow {
  const ItemRow& from;
  const std::string& bytes;  // GBK, as the package holds it
  const std::vector<FailedPicture>& failedPictures;
  bool fromJournal = false;
  std::string cutFrom;  // the title before [CHECK] fix_title cut it
};

// Checks the row (a log line and a report line per finding) and books its
// own line, its failed pictures and its findings at `at`, its place in the
// run's rows. Returns the number of findings.
int checkPackagedRow(const CheckedRow& row, std::size_t at, int layout, const std::string& pictureFolder, RunLog& log,
                     report::ReportBook& book);

// The lines of an item that gave no row: its own with `cause`, then its failed pictures.
void bookFailedItem(const ItemRow& row, const std::string& cause, const std::vector<FailedPicture>& failedPictures,
                    std::size_t at, report::ReportBook& book);

// A line for each of `rows` whose key is in `left`: not asked for, the
// allowance was used up; free again at `freeAt` (seconds since 1970).
void bookLeftForAllowance(const std::vector<ItemRow>& rows, const std::set<std::uint64_t>& left, std::int64_t freeAt,
                          report::ReportBook& book);

// Cuts a title longer than the import takes ([CHECK] fix_title); the title
// it had when it was cut, else empty.
std::string cutLongTitle(std::string& title);

// Why an item gave no package row, from its last answer: the gateway's code
// and message, no answer (`cause`), an unreadable one, or no title; with
// the HTTP status when it was not a success.
std::string itemFailureCause(const ResponseDocument& doc, bool noAnswer, long status, const std::string& cause);

// Writes the report beside the package (temporary file and rename); its path,
// or empty with a log line saying why it was not written.
std::string writeRunReport(const std::string& packagePath, const report::ReportBook& book, RunLog& log);

// The report of a package written from a journal's rows, for a run killed
// after it wrote the package and before its report: each row as taken from
// the journal, with its failed pictures and the check's findings. Its path, or empty as above.
std::string writeJournalReport(const std::string& packagePath, const std::vector<JournalRow>& rows, int layout,
                               const std::string& pictureFolder, RunLog& log);

// The failed pictures a journal row names, their files under `pictureFolder`.
std::vector<FailedPicture> failedPicturesOf(const JournalRow& row, const std::string& pictureFolder);

// The report line of a failed picture.
report::ReportLine pictureLine(const ItemRow& row, const std::string& title, const FailedPicture& picture);

}  // namespace fenlio::engine
