#pragma once
// The report's part of a run's end: the check of the package rows before
// the package is written, and the report written beside it.
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "base/runlog.h"
#include "report/run_report.h"
#include "run/batch_run.h"

namespace fenlio::engine {

// Checks each row (log line and report line per finding) and books the
// copied rows' own lines; `rowIndex` gives a row's place in the run's order.
// Returns the number of findings.
int checkPackagedRows(const std::vector<PackagedRow>& rows, const std::set<std::uint64_t>& fromJournal,
                      const std::function<std::size_t(std::uint64_t key)>& rowIndex, int layout,
                      const std::string& pictureFolder, RunLog& log, report::ReportBook& book);

// Writes the report beside the package (temporary file and rename); its path,
// or empty with a log line saying why it was not written.
std::string writeRunReport(const std::string& packagePath, const report::ReportBook& book, RunLog& log);

// The report line of a failed picture.
report::ReportLine pictureLine(const ItemRow& row, const std::string& title, const FailedPicture& picture);

}  // namespace fenlio::engine
