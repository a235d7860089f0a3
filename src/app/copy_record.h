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

// Records what a collect of `shop` found, logs its counts line (see
// collectLine; the list holds `listRows` rows now) and gives the states for
// the list's "状态" column.
std::map<std::string, QString> closeCollect(const watch::CollectTally& tally, const std::string& shop, int listRows,
                                            RunLog& log);

// The line after a collect. Its counts are of the rows this collect found,
// by what the record says of them, then how many went into the list and how
// many the list holds now; "新 N" beside the list's count is of the list.
//   这次采集找到 10 个宝贝（新宝贝：8  已复制过：1  价格变动：1），加入列表 7 个
//   （勾选了“只收集新宝贝”：复制过的和列表中已有的没有加入），列表中现有 8 个宝贝
std::string collectLine(const watch::TallyCounts& counts, int added, int listRows);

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
