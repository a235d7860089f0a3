#pragma once
// The data package: rows of the Taobao Assistant 4.x or 5.x layout collected
// from all workers, written as one GBK CSV file at the end of a run.
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/filesys.h"
#include "base/runlog.h"
#include "engine/item_record.h"

namespace fenlio::engine {

class DataPackage {
 public:
  DataPackage() = default;
  // The mall's item-page host, for the link column of layout 4
  // (Deployment::mall_item_host).
  explicit DataPackage(std::string mallItemHost);
  void setMallItemHost(std::string host);

  // A new run: no rows, counts 0.
  void reset();

  // Adds the record's row unless its title is empty; returns whether a row
  // was added. The row is built outside the lock; `rowBytes` and `lost`,
  // when given, receive its GBK bytes and the characters GBK could not hold
  // (UTF-8). Every row of one package
  // has one layout: a record offered with another layout than the rows
  // before it is refused (false).
  bool appendRecord(ItemRecord record, int layout, std::string* rowBytes = nullptr, std::string* lost = nullptr);
  // Adds a row built earlier (GBK bytes ending CR LF, as `rowBytes` gave
  // them) with the characters GBK could not hold then; the same layout rule.
  bool appendBuiltRow(const std::string& rowBytes, const std::string& lost, const std::string& itemId, int layout);

  int rowCount() const;
  // total − rowCount − left out, set by complete(); banned items among them.
  int failureCount() const;
  // Rows of the run never asked for (the gateway's allowance was spent):
  // neither copied nor failed.
  void setLeftOut(int rows);
  // An item kept out for a banned word: counted apart in the closing line.
  void countBanned(const std::string& itemId);
  int bannedCount() const;
  std::vector<std::string> bannedIds() const;

  // The layout's header, UTF-8, each line ending with CR LF (layout 4: one
  // line ending " \r\n"; layout 5: three lines).
  static std::string header(int layout);
  // One row of the layout as UTF-8 text ending with CR LF, with the
  // quotation marks of the quoted columns. A quoted value reads back by
  // ordinary CSV rules as the record's value (the description's marks are
  // already doubled by the mapping); a value of an unquoted column that holds
  // a comma, a quotation mark or a line break is quoted so the row keeps its
  // columns.
  static std::string buildRow(const ItemRecord& record, int layout, const std::string& mallItemHost);

  // Log line of a finished item, whether or not it gave a row.
  static void itemFinished(RunLog& log, int workerIndex, int rowNumber, int total);

  struct Outcome {
    bool ok = false;
    bool appeared = false;  // with Existing::Keep: a file stood at `path` when it was to be written
    std::string error;      // why the file was not written
  };
  // The end of the run, by the last worker: sets the failure count, logs the
  // totals, names the items whose characters GBK cannot hold, writes header
  // and rows to `path` in one piece (temporary file renamed over the target)
  // and logs the success line only after that; with Existing::Keep never in
  // place of a file that stands at `path` by then.
  // `lastRowNumber` is the last row the worker took (0 when none).
  Outcome complete(RunLog& log, int workerIndex, int lastRowNumber, int total, const std::string& path, int layout,
                   files::Existing existing = files::Existing::Replace);
  // The end of a run whose package is not to be written: sets the failure
  // count and logs the totals, and nothing about a file.
  void endWithoutFile(RunLog& log, int workerIndex, int lastRowNumber, int total);

  // The log line naming an item whose characters GBK cannot hold.
  static std::string lossLine(const std::string& itemId, const std::string& characters);

  // What complete() writes: the header and the rows as GBK bytes.
  std::string fileBytes(int layout) const;

 private:
  struct Loss {
    std::string itemId;
    std::string characters;
  };
  // Sets the failure count and logs the totals line ending in `ending`;
  // the characters lost so far come back.
  std::vector<Loss> logTotals(RunLog& log, int workerIndex, int lastRowNumber, int total, const char* ending);
  mutable std::mutex mutex_;
  std::string mallItemHost_;
  std::string body_;  // GBK bytes of the rows so far
  int rowCount_ = 0;
  int failureCount_ = 0;
  int bannedCount_ = 0;
  int leftOut_ = 0;
  std::vector<std::string> bannedIds_;
  int rowLayout_ = 0;  // layout of the rows so far; 0 before the first
  std::vector<Loss> losses_;
};

}  // namespace fenlio::engine
