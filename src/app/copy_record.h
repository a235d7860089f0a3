#pragma once
// The record of what was copied, as the window uses it: opened at start-up
// (without it the window works as before and says so once in the log), the
// collect's closing counts and states, and the remembered "只收集新宝贝".
#include <QString>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/runlog.h"
#include "store/store.h"
#include "watch/copy_status.h"

namespace fenlio::app {

// The record at store::storePath(given), or nothing after the log line
// that says the record is not kept and why.
std::shared_ptr<store::Store> openCopyRecord(const std::string& given, RunLog& log);

// Records what a collect of `shop` found, logs its counts line and gives
// the states for the list's "状态" column.
std::map<std::string, QString> closeCollect(const watch::CollectTally& tally, const std::string& shop, RunLog& log);

// What the record says of rows that came into the list without a collect
// (an import, the list the last session left), for the "状态" column: an
// item a run banned under word rules of `bannedDigest` is "含屏蔽词". A
// failed lookup says so in the log and gives nothing.
std::map<std::string, QString> recordedStatuses(store::Store& record, const std::vector<ItemRow>& rows,
                                                const std::string& bannedDigest, RunLog& log);

// "只收集新宝贝" in options.ini: section [RECORD], key NEW_ONLY ("真"/"假").
bool newOnlyOption(const std::string& optionsPath);
bool saveNewOnlyOption(const std::string& optionsPath, bool on, std::string* error);

}  // namespace fenlio::app
