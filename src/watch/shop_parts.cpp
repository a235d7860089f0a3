// A shop's new items into packages: what earlier runs left first, then parts
// of at most kMaxRunRows rows, each recorded as it is written.
#include <algorithm>
#include <filesystem>
#include <set>

#include "base/filesys.h"
#include "base/text.h"
#include "platform/files.h"
#include "report/run_report.h"
#include "run/batch_run.h"
#include "run/csv_row.h"
#include "run/leftover_sweep.h"
#include "run/package_place.h"
#include "run/run_journal.h"
#include "run/run_report_steps.h"
#include "watch/allowance_record.h"
#include "watch/package_record.h"
#include "watch/shop_part.h"
#include "watch/shop_watch.h"

namespace fenlio::watch {

namespace {

namespace fs = std::filesystem;

std::int64_t nowSeconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

// Removes a folder of ours once nothing is left in it.
void removeIfEmpty(const std::string& folder) {
  std::error_code ec;
  const fs::path at = platform::pathFromUtf8(folder);
  if (fs::is_directory(fs::symlink_status(at, ec)) && fs::is_empty(at, ec)) fs::remove(at, ec);
}

// The report a run wrote beside the package at `path`; empty when none stands.
std::string standingReport(const std::string& path) {
  const auto report = report::reportPathFor(path);
  return report && report::isOurReport(*report) ? *report : std::string();
}

// A package with no copied row is not kept, nor its report and picture folder.
void removeEmptyPackage(const std::string& path) {
  std::error_code ec;
  if (const std::string report = standingReport(path); !report.empty()) fs::remove(platform::pathFromUtf8(report), ec);
  fs::remove(platform::pathFromUtf8(path), ec);
  if (const auto place = engine::packagePlace(path)) removeIfEmpty(place->pictureFolder);
}

// A journal that stands but cannot be read (damaged, not ours, of another
// format): why, in words for the shop's line; empty when it can be read or
// is not there. Such a package is left as it is, never copied again unasked.
std::string unreadableJournal(const std::string& packagePath, const engine::JournalContents& contents) {
  using P = engine::JournalProblem;
  const P p = contents.problem;
  if (p == P::None || p == P::OtherProgram) return {};
  const std::string journal = engine::journalPathFor(packagePath);
  if (p == P::Unreadable && !files::exists(journal)) return {};
  engine::JournalState state;
  state.problem = p;
  state.cause = contents.cause;
  state.journalVersion = contents.formatVersion;
  const auto place = engine::packagePlace(packagePath);
  const bool folder = place && platform::fileStatus(place->pictureFolder).kind == platform::FileKind::Folder;
  // What stands: a killed run leaves no package, only the journal and its pictures.
  const std::string left = files::exists(packagePath)
                               ? "数据包留在原处，其中的宝贝没有重新复制"
                               : std::string("数据包没有写成，断点记录") + (folder ? "和图片文件夹" : "") +
                                     "留在原处，其中的宝贝没有重新复制";
  return "数据包 " + packagePath + " 的断点记录 " + journal + " 不能用来继续：" + engine::journalProblemText(state) +
         "；" + left + "。要从头复制它们，请删除这个断点记录" +
         (folder ? "和图片文件夹 " + place->pictureFolder + " " : std::string()) + "后再运行";
}

// A written package the record did not take, for the shop's one line: named,
// with the log line's words without its indent and its CR LF.
std::string unrecordedProblem(const std::string& packagePath, std::string logLine) {
  while (!logLine.empty() && (logLine.back() == '\n' || logLine.back() == '\r')) logLine.pop_back();
  return "数据包 " + packagePath + " 已写成，但" + text::trimBlanks(logLine);
}

// A lock file a killed run left goes with the lock taken and let go again.
void releaseLeftLock(const std::string& packagePath) {
  if (files::exists(engine::packageLockPathFor(packagePath))) engine::PackageLock::acquire(packagePath);
}

}  // namespace

ShopWatch::ShopWatch(store::Store& store, RunLog& log, const Settings& settings, Deployment deployment,
                     web::CredentialList credentials)
    : store_(store),
      log_(log),
      settings_(settings),
      deployment_(std::move(deployment)),
      credentials_(std::move(credentials)) {}

ShopWatch::~ShopWatch() = default;

bool ShopWatch::waitWorkers(std::chrono::milliseconds timeout) {
  for (const auto& parked : parked_) {
    if (!parked->runner->waitWorkers(timeout)) return false;
  }
  return true;
}

std::vector<std::string> ShopWatch::settleEarlier(const store::WatchedShop& shop, ShopOutcome& out) {
  std::vector<std::string> unfinished;
  store::Error error;
  const auto earlier = store_.watchPackages(shop.address, &error);
  if (!earlier) {
    out.problem = error.message;
    log_.append("  " + error.message + "\r\n");
    return unfinished;
  }
  for (const store::WatchPackage& p : *earlier) {
    const std::string journal = engine::journalPathFor(p.path);
    std::string why;
    if (p.recorded) {
      // Killed after its record's commit: only the journal was left to go.
      if (engine::RunJournal::remove(journal, &why)) store_.endWatchPackage(p.path, nullptr);
      releaseLeftLock(p.path);
      continue;
    }
    const engine::JournalContents contents = engine::readJournalFile(journal);
    if (const std::string refused = unreadableJournal(p.path, contents); !refused.empty()) {
      out.problem = refused;
      log_.append("  " + refused + "\r\n");
      return {};
    }
    if (!files::exists(p.path)) {
      unfinished.push_back(p.path);
      continue;
    }
    // The package stands but was never recorded: its journal says what it holds.
    const auto bytes = files::readAll(p.path, &why);
    bool holdsAll = contents.problem == engine::JournalProblem::None && bytes.has_value();
    std::vector<engine::PackagedRow> rows;
    const auto place = engine::packagePlace(p.path);
    for (const engine::JournalRow& r : contents.rows) {
      holdsAll = holdsAll && bytes->find(r.packageRow) != std::string::npos;
      rows.push_back({ItemRow{r.name, r.price, r.address, r.id, 0}, engine::writtenFields(r.packageRow),
                      place ? engine::failedPicturesOf(r, place->pictureFolder) : std::vector<engine::FailedPicture>()});
    }
    if (!holdsAll) {
      log_.append("  数据包 " + p.path + " 已写成，但它的断点记录 " + journal +
                  " 读不出它的宝贝，这些宝贝没有记为已复制\r\n");
      store_.endWatchPackage(p.path, nullptr);
      continue;
    }
    if (rows.empty()) {
      removeEmptyPackage(p.path);
    } else if (const std::string problem = recordWrittenPackage(store_, p.path, rows, nowSeconds(), shop.address);
               !problem.empty()) {
      out.problem = unrecordedProblem(p.path, problem);
      out.unrecorded.push_back(p.path);
      log_.append(problem);
      return {};
    } else {
      log_.append("  上次运行已写成的数据包补记为已复制（" + std::to_string(rows.size()) + " 个宝贝，不再下载）：" +
                  p.path + "\r\n");
      out.settled += static_cast<int>(rows.size());
      out.packages.push_back(p.path);
      // A run killed while it wrote the report leaves the report's temporary.
      if (const auto reportPath = report::reportPathFor(p.path)) {
        for (const std::string& gone : files::removeStaleTemporariesOf(*reportPath)) {
          log_.append("  已删除上次写入中断时留下的临时文件：" + gone + "\r\n");
        }
      }
      std::string report = standingReport(p.path);
      // Killed after the package and before its report: every package has one.
      if (report.empty() && place) {
        report = engine::writeJournalReport(p.path, contents.rows, engine::journalLayout(contents), place->pictureFolder,
                                            log_);
      }
      out.reports.push_back(report);
    }
    engine::RunJournal::remove(journal, &why);
    releaseLeftLock(p.path);
    store_.endWatchPackage(p.path, nullptr);
  }
  return unfinished;
}

void ShopWatch::discardUnfinished(const std::string& path) {
  const auto lock = engine::PackageLock::acquire(path);
  if (!lock) return;  // another program's run: not ours to clear
  const std::string journal = engine::journalPathFor(path);
  const auto place = engine::packagePlace(path);
  if (place) {
    const engine::JournalContents contents = engine::readJournalFile(journal);
    std::set<std::string> pictures(contents.intents.begin(), contents.intents.end());
    for (const engine::JournalRow& r : contents.rows) {
      for (const engine::JournalFile& f : r.files) pictures.insert(f.path);
    }
    std::error_code ec;
    for (const std::string& relative : pictures) {
      if (!engine::isJournalPicturePath(relative)) continue;
      const fs::path picture = platform::pathFromUtf8(place->pictureFolder) / platform::pathFromUtf8(relative);
      fs::remove(picture, ec);
      if (relative.find('/') != std::string::npos) removeIfEmpty(platform::utf8FromPath(picture.parent_path()));
    }
    for (const std::string& line : engine::sweepRunLeftovers(path, place->pictureFolder)) log_.append(line);
    removeIfEmpty(place->pictureFolder);
  }
  std::string why;
  if (!engine::RunJournal::remove(journal, &why)) {
    log_.append("  断点记录 " + journal + " 无法删除：" + why + "\r\n");
    return;
  }
  store_.endWatchPackage(path, nullptr);
}

void ShopWatch::planParts(const store::WatchedShop& shop, ShopRead& read) {
  const std::size_t limit = engine::kMaxRunRows;
  std::vector<ItemRow> rows = std::move(read.rows);
  auto& parts = read.parts;
  // An unfinished package goes on with the rows its journal holds, so none
  // of them is fetched again, and takes others up to the limit.
  for (const std::string& path : read.unfinished) {
    std::set<std::string> journaled;
    const engine::JournalContents contents = engine::readJournalFile(engine::journalPathFor(path));
    for (const engine::JournalRow& r : contents.rows) journaled.insert(r.id);
    // Items whose answer a stop kept are not asked for again either.
    for (const engine::JournalAnswer& a : contents.answers) journaled.insert(a.id);
    std::vector<ItemRow> taken;
    std::vector<ItemRow> rest;
    for (ItemRow& row : rows) (journaled.count(row.id) != 0 && taken.size() < limit ? taken : rest).push_back(row);
    if (taken.empty()) {
      discardUnfinished(path);
      continue;
    }
    while (taken.size() < limit && !rest.empty()) {
      taken.push_back(rest.front());
      rest.erase(rest.begin());
    }
    rows = std::move(rest);
    parts.emplace_back(path, std::move(taken));
  }
  // New packages are named as they begin, so that each sees the files of those begun before it.
  for (std::size_t first = 0; first < rows.size(); first += limit) {
    const auto from = rows.begin() + static_cast<std::ptrdiff_t>(first);
    parts.emplace_back(std::string(), std::vector<ItemRow>(from, from + static_cast<std::ptrdiff_t>(std::min(limit, rows.size() - first))));
  }
  if (parts.size() > 1) {
    log_.append("  " + shop.address + "：新宝贝 " + std::to_string(read.out.toCopy) + " 个，分为 " +
                std::to_string(parts.size()) + " 个数据包复制（每个最多 " + std::to_string(limit) + " 个）\r\n");
  }
  read.planned = true;
}

std::unique_ptr<ShopWatch::Part> ShopWatch::beginNext(const store::WatchedShop& shop, std::size_t index, ShopRead& read,
                                                      const WatchRunOptions& options) {
  ShopOutcome& out = read.out;
  if (!read.planned) {
    if (allowanceFreeAt_ != 0) {
      // Not begun: the next run finds them new again.
      out.leftForAllowance = static_cast<int>(read.rows.size());
      log_.append("  " + shop.address + "：接口调用额度已用完，" + std::to_string(out.leftForAllowance) +
                  " 个新宝贝留到下次运行\r\n");
      read.runOver = false;
      return nullptr;
    }
    planParts(shop, read);
  }
  for (; read.nextPart < read.parts.size() && allowanceFreeAt_ != 0; ++read.nextPart) {
    out.leftForAllowance += static_cast<int>(read.parts[read.nextPart].second.size());
  }
  if (read.nextPart == read.parts.size()) return nullptr;
  auto& [planned, rows] = read.parts[read.nextPart];
  const int number = read.parts.size() == 1 ? 0 : static_cast<int>(read.nextPart + 1);
  const std::string path =
      planned.empty() ? watchPackagePath(options.outDir, shopLabel(shop.mode, shop.address), read.started, number) : planned;
  ++read.nextPart;

  store::Error error;
  // Noted first, so that a run stopped or killed from here on is continued.
  if (!store_.beginWatchPackage(shop.address, path, read.started, &error)) {
    out.problem = error.message;
    log_.append("  " + error.message + "\r\n");
    return nullptr;
  }
  auto part = std::make_unique<Part>();
  part->shop = index;
  part->path = path;
  part->list.replaceAll(rows);
  // The list gives its rows their own keys; the run's summary speaks of those.
  part->listed = part->list.rows();
  part->runner = std::make_unique<engine::BatchRunner>(part->list, log_, settings_, deployment_, credentials_);
  engine::BatchRunner& runner = *part->runner;
  if (options.fetchTimeout > 0) runner.setFetchTimeout(options.fetchTimeout);
  if (!allowance_) {
    runner.setAllowanceBook(std::make_shared<AllowanceRecord>(store_));
    allowance_ = runner.allowance();
  }
  runner.setAllowance(allowance_);
  runner.setGatewaySlots(slots_);
  runner.setPackageWrittenHandler([this, at = part.get(), address = shop.address](
                                      const std::string& written, const std::vector<engine::PackagedRow>& copied) {
    at->recordProblem = recordWrittenPackage(store_, written, copied, nowSeconds(), address);
  });
  runner.setFinishedHandler([this](const engine::RunSummary&) {
    // The run's thread may be waiting for just this.
    { std::lock_guard guard(changedMutex_); }
    changed_.notify_all();
  });
  engine::StartOptions start;
  // A package of no copied row is not kept: not written at all, so that no line claims it.
  start.writeEmptyPackage = false;
  // Goes once the package is recorded: until then it proves what the package holds.
  start.removeJournalAtFinish = false;
  engine::StartResult result = runner.start(path, start);
  // Only a journal that reads but belongs to other settings or another
  // version starts over; one that cannot be read stays as it is.
  if (result.kind == engine::StartResult::Kind::Refused && result.reason == engine::StartResult::Reason::Journal &&
      unreadableJournal(path, engine::readJournalFile(engine::journalPathFor(path))).empty()) {
    log_.append("  " + result.message + "（重新开始）\r\n");
    start.journal = engine::RunJournal::Use::Fresh;
    result = runner.start(path, start);
  }
  if (result.kind != engine::StartResult::Kind::Started) {
    out.problem = result.message.empty() ? "数据包没有开始生成" : result.message;
    log_.append("  " + path + "：" + out.problem + "\r\n");
    return nullptr;
  }
  return part;
}

bool ShopWatch::endPart(const store::WatchedShop& shop, Part& part, ShopRead& read, const WatchRunOptions& options) {
  ShopOutcome& out = read.out;
  const engine::BatchRunner& runner = *part.runner;
  const std::string& path = part.path;
  const auto summary = runner.lastSummary();
  if (!summary || (!summary->packageWritten && !summary->emptyNotWritten)) {
    // Its journal stays: the next run continues it.
    out.problem = "数据包没有写成：" + (summary ? summary->error : std::string());
    out.unwritten.push_back(path);
    return false;
  }
  const std::string journal = engine::journalPathFor(path);
  if (summary->emptyNotWritten) {
    if (const auto place = engine::packagePlace(path)) removeIfEmpty(place->pictureFolder);
    log_.append("  没有复制成功的宝贝，不写数据包：" + path + "\r\n");
  } else if (!part.recordProblem.empty()) {
    // The package and its journal stay: the next run records it.
    out.problem = unrecordedProblem(path, part.recordProblem);
    out.unrecorded.push_back(path);
    log_.append(part.recordProblem);
    return false;
  } else {
    out.packages.push_back(path);
    out.reports.push_back(summary->reportPath);
  }
  std::string why;
  if (!engine::RunJournal::remove(journal, &why)) log_.append("  断点记录 " + journal + " 无法删除：" + why + "\r\n");
  store_.endWatchPackage(path, nullptr);
  out.copied += summary->copied;
  if (summary->end == engine::RunSummary::End::AllowanceSpent) {
    out.leftForAllowance += summary->leftForAllowance;
    if (allowanceFreeAt_ == 0) allowanceFreeAt_ = summary->allowanceFreeAt;
  }

  store::Error error;
  std::vector<store::ItemOutcome> outcomes;
  for (const ItemRow& row : part.listed) {
    // Not asked for: neither copied nor failed.
    if (summary->leftKeys.count(row.key) != 0) continue;
    using Kind = store::ItemOutcome::Kind;
    const Kind kind = summary->copiedKeys.count(row.key) != 0   ? Kind::Copied
                      : summary->bannedKeys.count(row.key) != 0 ? Kind::Banned
                                                                : Kind::Failed;
    outcomes.push_back({row.id, row.name, kind});
    if (kind == Kind::Banned) ++out.banned;
    if (kind != Kind::Failed) continue;
    ++out.failed;
    const auto trouble = read.troubles.find(row.id);
    const int runs = (trouble != read.troubles.end() ? trouble->second.failedRuns : 0) + 1;
    if (runs == kMaxFailedRuns || (options.retryFailed && runs > kMaxFailedRuns)) {
      out.gaveUpOn.push_back("多次复制失败，不再尝试：" + row.name + "（ID " + row.id + "）");
      log_.append("  " + out.gaveUpOn.back() + "\r\n");
    }
  }
  if (!store_.noteItemOutcomes(shop.address, outcomes, rulesDigest_, &error)) log_.append("  " + error.message + "\r\n");
  return true;
}

}  // namespace fenlio::watch
