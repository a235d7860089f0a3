/*
 * Tells a journal whose run already finished from one that can still be continued, by holding its
 * rows against the package's bytes and the item list.
 */
#include "run/finished_journal.h"

#include "base/filesys.h"
#include "run/run_journal.h"

namespace fenlio::engine {

bool isFinishedRunJournal(const std::string& packagePath, const std::vector<ItemRow>& listRows) {
  const JournalContents journal = readJournalFile(journalPathFor(packagePath));
  // Without rows the loop below would pass untested, so an empty journal is refused here.
  if (journal.problem != JournalProblem::None || journal.rows.empty()) return false;
  const auto package = files::readAll(packagePath);
  if (!package) return false;
  for (const JournalRow& row : journal.rows) {
    if (package->find(row.packageRow) == std::string::npos) return false;
    for (const ItemRow& listed : listRows) {
      if (listed.id == row.id && listed.name == row.name && listed.price == row.price &&
          listed.address == row.address) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace fenlio::engine
