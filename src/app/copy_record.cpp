#include "app/copy_record.h"

#include <ctime>

#include "app/item_list_model.h"
#include "base/filesys.h"
#include "base/inifile.h"
#include "base/paths.h"
#include "base/text.h"

namespace fenlio::app {

namespace {
constexpr char kSection[] = "RECORD";
constexpr char kNewOnlyKey[] = "NEW_ONLY";
}  // namespace

// May return null after logging the reason, so callers must test the pointer.
std::shared_ptr<store::Store> openCopyRecord(const std::string& given, RunLog& log) {
  store::Error error;
  std::shared_ptr<store::Store> record = store::openChosen(given, &error);
  if (!record) log.append("  复制记录不可用，本次不记录复制过的宝贝：" + error.message + "\r\n");
  return record;
}

std::string collectLine(const watch::TallyCounts& counts, int added, int listRows) {
  const int found = counts.fresh + counts.copied + counts.priceChanged;
  std::string line = "这次采集找到 " + std::to_string(found) + " 个宝贝（" + watch::countsLine(counts) + "），加入列表 " +
                     std::to_string(added) + " 个";
  // Only "只收集新宝贝" keeps found rows out.
  if (added < found) line += "（勾选了“只收集新宝贝”：复制过的和列表中已有的没有加入）";
  return line + "，列表中现有 " + std::to_string(listRows) + " 个宝贝";
}

std::map<std::string, QString> closeCollect(const watch::CollectTally& tally, const std::string& shop, int listRows,
                                            RunLog& log) {
  store::Error error;
  if (!tally.recordSeen(shop, static_cast<std::int64_t>(std::time(nullptr)), &error)) {
    log.append("  " + error.message + "\r\n");
  }
  if (const auto lookup = tally.lookupError()) log.append("  " + lookup->message + "\r\n");
  log.append("  " + collectLine(tally.counts(), tally.admitted(), listRows) + "\r\n");
  std::map<std::string, QString> texts;
  for (const auto& [id, status] : tally.statuses()) texts[id] = QString::fromStdString(watch::statusText(status));
  return texts;
}

std::map<std::string, QString> recordedStatuses(store::Store& record, const std::vector<ItemRow>& rows,
                                                const std::string& bannedDigest, RunLog& log) {
  std::vector<std::string> ids;
  for (const ItemRow& row : rows) ids.push_back(row.id);
  store::Error error;
  const auto copied = record.copiedStates(ids, &error);
  const auto banned = copied ? watch::listBanned(record, bannedDigest, &error) : std::nullopt;
  std::map<std::string, QString> texts;
  if (!banned) {
    log.append("  " + error.message + "\r\n");
    return texts;
  }
  for (const ItemRow& row : rows) {
    if (banned->count(row.id) != 0) {
      texts[row.id] = kBannedStatus;
      continue;
    }
    const auto it = copied->find(row.id);
    const auto state = it == copied->end() ? std::optional<store::CopiedState>() : std::optional(it->second);
    texts[row.id] = QString::fromStdString(watch::statusText(watch::statusOf(row.price, state)));
  }
  return texts;
}

bool newOnlyOption(const std::string& optionsPath) {
  IniFile ini;
  ini.load(optionsPath);
  // Only this exact text means on; "1" or "true" reads as off.
  return ini.read(kSection, kNewOnlyKey) == "真";
}

bool saveNewOnlyOption(const std::string& optionsPath, bool on, std::string* error) {
  IniFile ini;
  // Every other section and key of the file stays as it is.
  if (!ini.load(optionsPath) && ini.status() == IniFile::LoadStatus::Unreadable) {
    // Going on would save this one key over contents that could not be read. Other load failures
    // continue to the save.
    if (error != nullptr) *error = ini.loadError();
    return false;
  }
  files::makeDirectories(paths::parentOf(optionsPath));
  ini.write(kSection, kNewOnlyKey, on ? "真" : "假");
  return ini.save(optionsPath, error);
}

}  // namespace fenlio::app
