#pragma once
// The report's part of a run's end: the check of the package rows before
// the package is written, and the report written beside it.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "base/runlog.h"
#include "engine/response_document.h"
#include "report/run_report.h"
#include "run/batch_run.h"

namespace fenlio::engine {

// Checks each row (log line and report line per finding) and books the
// copied rows' own lines in the place `order` (the run's rows) gives them.
// Returns the number of findings.
int checkPackagedRows(const std::vector<PackagedRow>& rows, const std::set<std::uint64_t>& fromJournal,
                      const std::vector<ItemRow>& order, int layout, const std::string& pictureFolder, RunLog& log,
                      report::ReportBook& book);

// Why an item gave no package row, from its last answer: the gateway's code
// and message, no answer (`cause`), an unreadable one, or no title; with
// the HTTP status when it was not a success.
std::string itemFailureCause(const ResponseDocument& doc, bool noAnswer, long status, const std::string& cause);

// Writes the report beside the package (temporary file and rename); its path,
// or empty with a log line saying why it was not written.
std::string writeRunReport(const std::string& packagePath, const report::ReportBook& book, RunLog& log);

// The report line of a failed picture.
report::ReportLine pictureLine(const ItemRow& row, const std::string& title, const FailedPicture& picture);

}  // namespace fenlio::engine
