#pragma once
// Recording a written package: its rows become copied items of the record,
// all in one transaction.
#include <cstdint>
#include <string>
#include <vector>

#include "run/batch_run.h"
#include "run/csv_row.h"
#include "store/store.h"

namespace fenlio::watch {

using engine::WrittenFields;
using engine::writtenFields;

// The copied items of a package written at `path`, at `now`; `shop` for
// items whose shop the record should take from elsewhere when empty.
std::vector<store::CopiedItem> copiedItems(const std::string& path, const std::vector<engine::PackagedRow>& rows,
                                           std::int64_t now, const std::string& shop = {});

// What fetching the package's failed pictures again needs, for the record.
store::RepairPackage repairPackage(const std::string& path, const std::vector<engine::PackagedRow>& rows,
                                   std::int64_t now);

// Flushes the package file, its folder (the journal's too) and its picture
// folder to disk; on failure the words that say which and why.
std::string flushPackage(const std::string& path);

// Records the package once it is on disk, and what repair needs of it; on
// failure gives the log line that says what was not recorded and why
// (empty on success).
std::string recordWrittenPackage(store::Store& store, const std::string& path,
                                 const std::vector<engine::PackagedRow>& rows, std::int64_t now,
                                 const std::string& shop = {});

}  // namespace fenlio::watch
