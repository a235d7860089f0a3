// A run's workers: each takes rows in turn, asks the gateway, fetches the
// pictures and ends the item; the last one out finishes the run.
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "base/filesys.h"
#include "base/text.h"
#include "base/timetext.h"
#include "run/leftover_sweep.h"
#include "run/run_state.h"

namespace fenlio::engine {

int BatchRunner::Run::countPicturesGone() {
  std::vector<std::pair<JournalFile, std::string>> pictures;
  {
    std::lock_guard lock(keysMutex);
    pictures = writtenPictures;
  }
  int gone = 0;
  for (const auto& [file, id] : pictures) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(platform::pathFromUtf8(file.path), ec);
    if (!ec && size == file.size) continue;
    ++gone;
    log->append("  图片文件写好后已不在：" + file.path + "（ID " + id + "）  原因：" +
                (ec ? files::errnoDetail(ec.value()) : std::string("大小已改变")) + "\r\n");
  }
  return gone;
}

// The workers take rows in turn: once the last is taken (and not for want of
// allowance), only their last items' calls and pictures are left.
bool BatchRunner::lastRowsTaken() const {
  std::lock_guard lock(mutex_);
  return current_ && current_->active && !current_->allowanceSpent && current_->nextRow >= current_->total;
}

void BatchRunner::Run::work(int index) {
  const std::string k = number(index);
  const std::string n = number(total);
  int cursor = 0;
  int rowNumber = 0;
  // The items whose pictures are still on their way, oldest first (pictures
  // together only). Each ends on its own thread once its pictures are there
  // and the one before it has ended, so neither its pictures nor its end (the
  // journal's flush to disk among them) keep the worker from its next
  // gateway call. However the worker leaves, it waits for them first: they
  // use the item.
  struct Ahead {
    std::deque<std::unique_ptr<Item>> items;
    ~Ahead() {
      for (const auto& item : items) item->ended.wait();
    }
  } ahead;

  for (;;) {
    if (!checkpoint()) return;
    const int taken = takeRow();
    if (taken == 0) break;
    rowNumber = taken;
    auto item = std::make_unique<Item>();
    item->row = rows[static_cast<std::size_t>(rowNumber - 1)];
    item->rowNumber = rowNumber;
    const ItemRow& row = item->row;
    ResponseDocument& doc = item->doc;
    const std::string r = number(rowNumber);
    if (!say("线程：" + k + "  开始下载 第：" + r + "/" + n + " 个宝贝:" + row.name + "\r\n")) return;

    RequestEnd asked = RequestEnd::Answered;
    if (const std::string* kept = keptAnswer(row.key)) {
      // A stopped run had this answer in hand: no call for it.
      doc.load(*kept);
      item->answer.empty = false;
      item->answer.body = *kept;
    } else {
      asked = requestItem(requests, doc, item->answer, index, rowNumber, row.id, cursor);
    }
    if (asked == RequestEnd::Stopped) return;
    if (asked == RequestEnd::AllowanceSpent) {
      // Not asked for: the row stays in the list for a later run.
      std::lock_guard keys(keysMutex);
      leftKeys.insert(row.key);
      break;
    }
    holdAnswer(row, std::move(item->answer.body), doc);
    // Up to kItemsAhead items go on while the worker asks for the next.
    for (; ahead.items.size() >= kItemsAhead; ahead.items.pop_front()) {
      if (!ahead.items.front()->ended.get()) return;
    }

    const SettingsPage page = settings->page();
    item->mapping = mappingFor(page);
    if (auto word = bannedWord(doc, item->mapping)) {
      dropAnswer(row.key);
      if (!keepOut(index, rowNumber, row, *word, doc)) return;
      continue;
    }
    {
      std::unique_lock lock(gate);
      if (!passLocked(lock)) return;
      item->record = mapItem(doc, row.id, item->mapping, *log, index, rowNumber, total);
    }
    // Cut before the pictures, which take their names from the title.
    if (fixTitle) item->cutFrom = cutLongTitle(item->record.title);

    PictureJob& job = item->job;
    job = pictureSettings(page, settings->pictureFailurePolicy(), pictureFolder, layout);
    job.workerIndex = index;
    job.rowNumber = rowNumber;
    job.total = total;
    job.fetch = pictureFetcher();
    job.log = [this](const std::string& message) { return say(message); };
    job.proceed = [this] { return checkpoint(); };
    job.stopped = [this] { return stopSeen.load(); };
    job.failedPictures = &item->failedPictures;
    job.failed = [&failed = item->failed](const std::string& url, const std::string& path, const std::string& cause) {
      failed.push_back({url, path, cause});
    };
    job.names = &names;
    job.pool = picturePool.get();
    if (journal) job.beforeWrite = [this](const std::string& path) { return noteIntent(path); };
    job.written = [&copied = item->copied](const std::string& path, std::uint64_t bytes, const std::string& md5) {
      copied.pictures[path] = JournalFile{path, bytes, md5};
    };
    if (!picturePool) {
      if (!downloadPictures(item->record, doc, job) || !complete(index, *item)) return;
      continue;
    }
    const std::shared_future<bool> before =
        ahead.items.empty() ? std::shared_future<bool>() : ahead.items.back()->ended;
    const auto end = [this, index, going = item.get(), before] {
      const bool fetched = downloadPictures(going->record, going->doc, going->job);
      // A worker's items end in the order it took them.
      const bool goOn = !before.valid() || before.get();
      return fetched && goOn && complete(index, *going);
    };
    try {
      item->ended = std::async(std::launch::async, end).share();
    } catch (const std::system_error&) {
      // No thread to spare: this item ends before the next answer.
      std::promise<bool> now;
      now.set_value(end());
      item->ended = now.get_future().share();
    }
    ahead.items.push_back(std::move(item));
  }
  for (; !ahead.items.empty(); ahead.items.pop_front()) {
    if (!ahead.items.front()->ended.get()) return;
  }

  if (++finishedWorkers == kRunWorkers) finish(index, rowNumber);
}

bool BatchRunner::Run::complete(int index, Item& item) {
  const ItemRow& row = item.row;
  const std::string k = number(index);
  const std::string r = number(item.rowNumber);
  failedPictures += item.failedPictures.load();

  bool added = false;
  RunJournal::Copied& copied = item.copied;
  // The pictures are done: the answer is needed no more, only why it gave
  // no row. A large one is not held beside its package row.
  const std::string whyNot = itemFailureCause(item.doc, item.answer.empty, item.answer.status, item.answer.cause);
  item.doc.clear();
  {
    std::unique_lock lock(gate);
    if (!passLocked(lock)) return false;
    added = package.appendRecord(std::move(item.record), layout, &copied.packageRow, &copied.lost);
    if (added && journal) {
      copied.from = row;
      JournalSettings made = JournalSettings::of(item.mapping, item.job, itemHost, mallItemHost);
      made.fixTitle = fixTitle;
      copied.settingsDigest = made.digest();
      copied.failedPictures = item.failedPictures.load();
      copied.failures.clear();
      for (const FailedPicture& f : item.failed) copied.failures.push_back({f.url, f.file, f.cause});
    }
  }
  // On disk before the item counts as done; outside the gate, so that the
  // other workers need not wait for the disk (Stop closes the journal).
  if (added && journal && !journal->addCopied(copied)) {
    dropAnswer(row.key);
    if (auto failure = journal->takeFailure(); failure && !say(*failure)) return false;
  }
  // In the journal now, or no row: a stop from here on need not keep it.
  dropAnswer(row.key);
  const auto at = static_cast<std::size_t>(item.rowNumber - 1);
  if (!added) {
    bookFailedItem(row, whyNot, item.failed, at, book);
    if (!say("线程：" + k + "  第" + r + "个宝贝复制失败：" + row.name + "（ID " + row.id + "）  原因：" + whyNot +
             "\r\n")) {
      return false;
    }
  } else {
    {
      std::lock_guard keys(keysMutex);
      copiedKeys.insert(row.key);
      for (const auto& [path, file] : copied.pictures) writtenPictures.push_back({file, row.id});
      packaged.push_back({row, writtenFields(copied.packageRow), item.failed});
    }
    // Checked as the package takes it: the row itself is not kept for later.
    checkFindings += checkPackagedRow({row, copied.packageRow, item.failed, false, item.cutFrom}, at, layout,
                                      pictureFolder, *log, book);
    // The selection shows what was copied; what leaves the list at the end
    // goes by the rows' identities, not by the selection.
    if (!markCopied(row.key)) return false;
  }
  return itemDone(index, item.rowNumber);
}

void BatchRunner::Run::finish(int index, int rowNumber) {
  {
    std::unique_lock lock(gate);
    if (!passLocked(lock)) return;
    // From here on Stop is too late: the package is being written.
    finishing = true;
  }
  RunSummary summary;
  summary.total = total;
  summary.packagePath = packagePath;
  summary.pictureFolder = pictureFolder;
  summary.fromJournal = fromJournal;
  if (journal) summary.journalPath = journal->path();
  if (allowanceSpent) {
    // Rows never asked for are neither copied nor failed.
    std::lock_guard lock(keysMutex);
    for (int i = nextRow.load(); i < total; ++i) leftKeys.insert(rows[static_cast<std::size_t>(i)].key);
    summary.end = RunSummary::End::AllowanceSpent;
    summary.leftForAllowance = total - done.load();
    summary.leftKeys = leftKeys;
    summary.allowanceFreeAt = freeAt.load();
    package.setLeftOut(summary.leftForAllowance);
    bookLeftForAllowance(rows, leftKeys, summary.allowanceFreeAt, book);
  }
  const int picturesGone = countPicturesGone();
  summary.checkFindings = checkFindings.load();
  // A package of no row, where none is wanted: nothing is written, nothing claims a file.
  const bool leftUnwritten = !writeEmptyPackage && package.rowCount() == 0;
  DataPackage::Outcome outcome;
  if (leftUnwritten) {
    package.endWithoutFile(*log, index, rowNumber, total);
  } else {
    outcome = package.complete(*log, index, rowNumber, total, packagePath, layout,
                               replaceExisting ? files::Existing::Replace : files::Existing::Keep);
  }
  summary.copied = package.rowCount();
  summary.failed = package.failureCount();
  summary.banned = package.bannedCount();
  summary.bannedIds = package.bannedIds();
  summary.packageWritten = outcome.ok;
  summary.emptyNotWritten = leftUnwritten;
  summary.packageAppeared = outcome.appeared;
  summary.error = outcome.error;
  summary.failedPictures = failedPictures.load() + journalFailedPictures + picturesGone;
  if (summary.failedPictures > 0) {
    log->append(" 图片下载失败：" + number(summary.failedPictures) + " 张（原因见上面的记录）\r\n");
  }
  if (summary.checkFindings > 0) log->append(" 检查提示：" + number(summary.checkFindings) + "\r\n");
  // Beside the package it describes: written only once the package stands.
  if (outcome.ok) summary.reportPath = writeRunReport(packagePath, book, *log);
  if (journal) {
    // What items that never completed left goes once a package stands (or
    // once none is to stand).
    if (outcome.ok || leftUnwritten) {
      for (const std::string& line : journal->removeLeftovers()) log->append(line);
    }
    journal->close();
  }
  if (outcome.ok || leftUnwritten) {
    std::lock_guard lock(keysMutex);
    summary.copiedKeys = copiedKeys;
    summary.bannedKeys = bannedKeys;
  }
  if (outcome.ok) {
    std::vector<PackagedRow> written;
    {
      std::lock_guard lock(keysMutex);
      written = packaged;
    }
    if (packageWritten) packageWritten(packagePath, written);
    list->removeKeys(summary.copiedKeys);
    if (summary.end == RunSummary::End::AllowanceSpent) log->append(" " + allowanceSpentLine(summary) + "\r\n");
    std::string error;
    if (journal && removeJournalAtFinish && !RunJournal::remove(journal->path(), &error)) {
      log->append("  断点记录 " + journal->path() + " 无法删除：" + error + "\r\n");
    }
  } else if (leftUnwritten) {
    if (summary.end == RunSummary::End::AllowanceSpent) log->append(" " + allowanceSpentLine(summary) + "\r\n");
    list->clearSelection();
  } else {
    // Without a package nothing was copied: every row stays for another try.
    if (outcome.appeared) {
      log->append(" 数据包没有写成：生成期间 " + packagePath + " 出现了另一个文件，没有覆盖它，宝贝列表保持不变！\r\n");
    } else {
      log->append(" 数据包没有写成：" + packagePath + "，宝贝列表保持不变！\r\n");
    }
    // Only a journal that is there can be continued.
    if (journal && files::exists(journal->path())) {
      log->append("  断点记录留在 " + journal->path() + "，下次生成同一个数据包时可以继续\r\n");
    }
    list->clearSelection();
  }
  {
    std::lock_guard lock(runner->mutex_);
    runner->lastSummary_ = summary;
    active = false;
    packageLock.reset();
  }
  runner->idle_.notify_all();
  if (finished) finished(summary);
}

}  // namespace fenlio::engine
