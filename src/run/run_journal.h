#pragma once
// The run's journal: a file beside the package ("PACKAGE.csv.journal") that
// lets a run that was stopped, killed or cut off by a crash pick up where it
// stood, instead of asking the gateway for every item again.
//
// The file is an SQLite database of its own (src/store/journal_store.h):
// the settings that decide a row's bytes and the pictures beside it
// (JournalSettings::fields()) and the program version, then one row per
// copied item (the list row it came from, the digest of the settings it was
// made with, its package row exactly as the package holds it, the characters
// GBK could not hold, its failed pictures (their count, and each one's
// address, file and cause), and the picture files it wrote
// with their sizes and the MD5 of their bytes, so a file changed in place is
// told apart), committed to disk before the item counts as done, and the
// picture files about to be written, so that what an item that never
// completed left behind can be removed once the package is written; and the
// answers a stop came upon, so that they are not asked for again.
//
// Reading trusts nothing: a file that is not ours, damaged, of the earlier
// text format or of a newer format is refused whole; a row that reads back
// but does not pass the checks is ignored on its own; counts are bounded.
// Every such case gives a note.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/runlog.h"
#include "engine/item_mapping.h"
#include "engine/picture_download.h"
#include "itemlist/itemlist.h"
#include "store/journal_store.h"

namespace fenlio::engine {

// "<package path>.journal"
std::string journalPathFor(const std::string& packagePath);

// What decides the bytes of a package row and the pictures beside it.
struct JournalSettings {
  int layout = 5;
  bool priceAdjust = false;
  std::string percentage;
  bool unifiedStock = false;
  std::string stock;
  std::array<std::pair<std::string, std::string>, 3> replacements;
  bool downloadDescription = false;
  bool taobaoOnly = false;
  int failurePolicy = 1;
  std::string itemHost;
  std::string mallItemHost;
  std::string pictureFolder;  // absolute: the description's references name it
  // The price and word rules as fingerprints; empty while they are off, so
  // runs without them keep the fields (and digests) they always had.
  std::string priceRules;
  std::string wordRules;
  // [CHECK] fix_title: a field only while on, as with the rules.
  bool fixTitle = false;

  // The settings an item is made with: its mapping, its picture job (folder,
  // description pictures, policy) and the deployment's item hosts.
  static JournalSettings of(const MappingSettings& mapping, const PictureJob& pictures, const std::string& itemHost,
                            const std::string& mallItemHost);

  // Key and value of each setting, in a fixed order, with the values that
  // cannot change a row made equal (a percentage while the adjustment is
  // off, a replacement whose search text is empty, ...).
  std::vector<std::pair<std::string, std::string>> fields() const;
  // MD5 of the fields, lower-case hexadecimal.
  std::string digest() const;
};

// Chinese words for a settings key of fields(), for the window and the log.
std::string journalSettingLabel(const std::string& key);

// A picture file of a copied item, relative to the picture folder, and one
// copied item, as the journal holds them.
using store::JournalAnswer;
using store::JournalFailure;
using store::JournalFile;
using store::JournalRow;

// Why a journal cannot be used.
enum class JournalProblem {
  None,
  Unreadable,     // cannot be opened or read (see cause)
  NotAJournal,    // not an SQLite database, or another program's
  OldFormat,      // the text format of earlier versions of this program
  Damaged,        // SQLite found it malformed, or a row's digest does not hold (see cause)
  OtherFormat,    // another format version
  OtherProgram,   // written by another program version
  TooLarge,       // larger than any journal of a run can be
  OtherSettings,  // layout, settings, item hosts or picture folder differ
  NothingInList,  // it proves rows, but none of them is in the list
};

// Bounds of what the reader takes.
struct JournalLimits {
  std::uint64_t maxFileBytes = 512ull << 20;  // the file and its WAL together
  std::size_t maxRows = 20000;
  std::size_t maxIntents = 200000;
  std::size_t maxFilesPerRow = 10000;
};

// What a journal file holds.
struct JournalContents {
  JournalProblem problem = JournalProblem::None;  // None, or any up to OtherProgram
  std::string cause;                              // Unreadable, Damaged: why
  std::string formatVersion;
  std::string programVersion;
  std::vector<std::pair<std::string, std::string>> settings;  // the header's fields
  std::vector<JournalRow> rows;                               // every row that passed the checks, in the order finished
  std::vector<std::string> intents;                           // picture intents, relative paths
  std::vector<JournalAnswer> answers;                         // answers kept at a stop that passed the checks
  int ignoredRecords = 0;                                     // rows and intents that failed the checks
  std::vector<std::string> notes;                             // log lines about what was refused or ignored
};

// The program version a journal of this program carries.
const std::string& journalProgramVersion();

// The journal at `path`, read as one snapshot and never changed; a missing
// file gives Unreadable with its cause in words.
JournalContents readJournalFile(const std::string& path, const JournalLimits& limits = {});
// The package layout (4 or 5) the journal's run wrote its rows in.
int journalLayout(const JournalContents& contents);

// A path relative to the picture folder that a run can have written: "H.tbi"
// (32 lower-case hexadecimal digits) or "D/h.TYPE" (a description folder
// without ".", and 16 lower-case hexadecimal digits). Nothing else is ever
// read from a journal, written into one, or removed on its word.
bool isJournalPicturePath(std::string_view relative);

// What a journal at a package's place means for a run over these rows.
struct JournalState {
  enum class Kind {
    None,      // no journal: a run starts from nothing
    Usable,    // a run continues it
    Unusable,  // a run is refused unless it starts fresh (see problem)
  };
  Kind kind = Kind::None;
  JournalProblem problem = JournalProblem::None;
  std::string path;
  std::string cause;           // Unreadable, Damaged: why
  std::string journalVersion;  // OtherFormat / OtherProgram: the journal's
  struct Difference {
    std::string key;  // a key of JournalSettings::fields()
    std::string journal;
    std::string now;
  };
  std::vector<Difference> differences;  // OtherSettings: what differs
  int provenRows = 0;                   // rows the journal proves (complete, checked)
  int inList = 0;                       // of them, rows the list holds
  int reusable = 0;                     // of those, taken as they are: not fetched again
  int picturesGone = 0;                 // in the list, but a picture is missing or changed: fetched again
  int otherSettings = 0;                // in the list, but made with other settings: fetched again
  int notInList = 0;                    // rows the list does not hold: ignored
  int keptAnswers = 0;                  // list rows not taken whose answer a stop kept: not asked for again
  std::vector<std::string> notes;       // log lines saying what was ignored or fetched again, and why
};

// Words for why a journal cannot be continued (for a message box or the log).
std::string journalProblemText(const JournalState& state);

// The journal of one run: opened when the run starts, written by its workers
// and closed by Stop, which first puts down the gateway answers its items in
// hand had got (so nothing is written once Stop returned), and removed
// once the run's package is written and its rows are out of the list. A row
// is on disk when addRow returns; picture intents are not flushed, which a
// killed process keeps but a power cut may not (a picture left then is not
// removed, nothing is lost).
// Tests: FENLIO_TEST_JOURNAL_TEAR=N in the environment makes the writer put
// down N rows whole, then half of the next one's commit, and kill the process.
class RunJournal {
 public:
  enum class Use {
    Continue,  // take what a usable journal proves; refuse an unusable one
    Fresh,     // discard any journal and start over
  };
  struct Options {
    std::string path;          // journalPathFor(package path)
    JournalSettings settings;  // this run's
    Use use = Use::Continue;
    JournalLimits limits;
  };
  // A copied item as a worker knows it.
  struct Copied {
    ItemRow from;                // the list row
    std::string settingsDigest;  // JournalSettings::digest() of what it was made with
    std::string packageRow;      // GBK, as the package holds it
    std::string lost;            // characters GBK could not hold
    int failedPictures = 0;
    std::vector<JournalFailure> failures;         // its failed pictures, by absolute path (made relative when written)
    std::map<std::string, JournalFile> pictures;  // the files it wrote, by absolute path (also in JournalFile::path)
  };
  // A journal row taken for a list row.
  struct Reused {
    std::uint64_t key = 0;  // the list row's
    JournalRow row;
  };

  // What the journal at options.path means for a run over `rows` (the rows
  // with an id, in list order). Reads only.
  static JournalState inspect(const Options& options, const std::vector<ItemRow>& rows);

  // Starts the run's journal. With Continue and an unusable journal nothing
  // is touched and nothing is returned; `state` says why. Otherwise the
  // journal is written anew, in one piece, with this run's settings, the rows
  // taken from the old one, and as intents every picture of the old one no
  // taken row names; then it is kept open for appending. When it cannot be
  // written, the run goes on without one (a note says so, and writing()
  // is false).
  static std::unique_ptr<RunJournal> open(const Options& options, const std::vector<ItemRow>& rows,
                                          JournalState& state);

  ~RunJournal();
  RunJournal(const RunJournal&) = delete;
  RunJournal& operator=(const RunJournal&) = delete;

  const std::string& path() const { return path_; }
  const std::string& pictureFolder() const { return folder_; }
  // The rows taken, in journal order.
  const std::vector<Reused>& reused() const { return reused_; }
  // The gateway's answers a stop kept, by the key of the list row they are
  // for (rows not taken only): the run goes on with them instead of asking.
  const std::map<std::uint64_t, std::string>& keptAnswers() const { return answers_; }
  // False once writing failed (or never began).
  bool writing() const;

  // A picture file about to be written (an absolute path under the picture
  // folder). Paths of another shape are not noted.
  void noteIntent(const std::string& absolutePath);
  // A copied item's row, in one transaction: on disk when this returns true
  // (false once writing failed or the journal was closed). The row's files
  // are named from now on.
  bool addRow(const JournalRow& row);
  // The same for an item as a worker knows it (picture paths made relative).
  bool addCopied(const Copied& item);
  // Answers in hand when the run is stopped, in one transaction; false once
  // writing failed or the journal was closed.
  bool keepAnswers(const std::vector<JournalAnswer>& answers);
  // The first failure to write, once, as a log line; then nothing.
  std::optional<std::string> takeFailure();

  // Once the package is written: removes every picture noted as an intent
  // that no row of the package names. Returns the log lines to write.
  std::vector<std::string> removeLeftovers();
  // Closes the file; it stays on disk. Nothing is written afterwards.
  void close();

  // Removes a journal file (a finished run's, or one discarded by a fresh
  // start) with its WAL beside it. True when none is left there.
  static bool remove(const std::string& path, std::string* error = nullptr);

  // The picture folder's path of a file, relative; empty when it is not a
  // picture path under the folder.
  std::string relativePicturePath(const std::string& absolutePath) const;

 private:
  // A row with its package row given apart (the copy the caller holds).
  bool writeRow(const JournalRow& row, std::string_view packageRow);
  RunJournal(std::string path, std::string folder);
  void failLocked(const std::string& what, const std::string& why);

  const std::string path_;
  const std::string folder_;
  std::vector<Reused> reused_;
  std::map<std::uint64_t, std::string> answers_;

  mutable std::mutex mutex_;
  std::unique_ptr<store::JournalWriter> writer_;
  bool writing_ = false;
  std::string failure_;
  bool failureTaken_ = false;
  std::set<std::string> intents_;
  std::set<std::string> named_;
};

}  // namespace fenlio::engine
