#pragma once
// The run's journal as an SQLite database of its own ("PACKAGE.csv.journal"),
// apart from the record: what a run has finished, so that a run stopped,
// killed or cut off by a power cut can pick up where it stood.
//
// Every finished item is one transaction, on disk (WAL, synchronous FULL)
// before the call returns; a picture intent is a transaction the process's
// death keeps and a power cut may not (nothing is lost then: a picture left
// behind is not removed). Each row carries the MD5 of its fields, since
// SQLite checks the pages' structure but not the bytes inside them.
//
// Reading never changes the file and trusts nothing: a file that is not an
// SQLite database, another program's database, the text format of earlier
// versions, a damaged file (its WAL too: SQLite would drop the frames after a
// damaged one without a word) or a row whose digest does not hold, and a
// newer format are refused whole, never half read.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fenlio::store {

// A picture file of a copied item, relative to the picture folder.
struct JournalFile {
  std::string path;
  std::uint64_t size = 0;
  std::string md5;  // of its bytes, 32 lower-case hexadecimal digits
  bool operator==(const JournalFile&) const = default;
};

// A picture of a copied item that could not be fetched or written, so that
// a run continuing the journal reports it and can have it fetched again.
struct JournalFailure {
  std::string url;
  std::string path;  // relative to the picture folder; empty when it was to go nowhere there
  std::string cause;
  bool operator==(const JournalFailure&) const = default;
};

// One copied item.
struct JournalRow {
  std::string id, name, price, address;  // the list row it came from
  std::string settingsDigest;            // the digest of the settings it was made with
  std::string packageRow;                // GBK, as the package holds it, ending CR LF
  std::string lost;                      // characters GBK could not hold (UTF-8)
  int failedPictures = 0;
  std::vector<JournalFile> files;
  // Of its failed pictures, those the journal names (journals written before
  // it have none).
  std::vector<JournalFailure> failures = {};
  bool operator==(const JournalRow&) const = default;
};

// The gateway's answer to an item that a stop came upon before the item was
// done: kept, so that a run continuing the journal does not ask again.
struct JournalAnswer {
  std::string id, name, price, address;  // the list row it was asked for
  std::string body;                      // the answer's bytes as they came
  bool operator==(const JournalAnswer&) const = default;
};

// The journal's format version; the text format of earlier versions was 1 and 2.
constexpr int kJournalFormat = 3;

// Bounds of what the reader takes.
struct JournalLimits {
  std::uint64_t maxFileBytes = 512ull << 20;  // the file and its WAL together
  std::size_t maxRows = 20000;
  std::size_t maxIntents = 200000;
};

// What a journal file holds, read as one snapshot.
struct JournalData {
  enum class Problem {
    None,
    Unreadable,   // cannot be opened or read (see cause)
    NotAJournal,  // not an SQLite database, or another program's
    OldFormat,    // the text format of an earlier version of this program
    Damaged,      // SQLite found it malformed, or a row's digest does not hold (see cause)
    OtherFormat,  // another format version (see format)
    TooLarge,     // larger than any journal of a run can be
  };
  Problem problem = Problem::None;
  std::string cause;    // Unreadable, NotAJournal, Damaged: why, in words
  int format = 0;       // the file's format version
  std::string program;  // the program version that wrote it
  std::uint64_t bytes = 0;
  std::vector<std::pair<std::string, std::string>> settings;  // in the order written
  std::vector<JournalRow> rows;                               // in the order finished
  std::vector<std::string> intents;                           // as written, relative paths
  std::vector<JournalAnswer> answers;                         // kept answers, in the order kept
  bool moreRows = false;                                      // rows past limits.maxRows were not read
  bool moreIntents = false;                                   // the same for intents
};

JournalData readJournal(const std::string& path, const JournalLimits& limits = {});

// The journal of one run, written by its workers (one call at a time).
class JournalWriter {
 public:
  struct Contents {
    std::string program;
    std::vector<std::pair<std::string, std::string>> settings;
    std::vector<JournalRow> rows;
    std::vector<std::string> intents;
    std::vector<JournalAnswer> answers = {};  // answers kept at a stop
  };
  // Writes a new journal at `path` holding `contents`, in one piece: built
  // beside it and renamed over whatever stood there (its WAL and shared
  // memory files go first), then kept open for adding. Nothing on failure,
  // with `error` in words.
  static std::unique_ptr<JournalWriter> create(const std::string& path, const Contents& contents, std::string* error);
  ~JournalWriter();
  JournalWriter(const JournalWriter&) = delete;
  JournalWriter& operator=(const JournalWriter&) = delete;

  // A picture file about to be written (not flushed to the disk). Each path
  // once: the caller keeps what it noted.
  bool addIntent(const std::string& relativePath, std::string* error);
  // A finished item, with its package row given apart (the caller's copy is
  // then the only one besides the database's); on disk when this returns true.
  bool addRow(const JournalRow& row, std::string_view packageRow, std::string* error);
  // Answers in hand at a stop, in one transaction; on disk when this
  // returns true.
  bool addAnswers(const std::vector<JournalAnswer>& answers, std::string* error);
  // Checkpoints and closes; the file stays.
  void close();

  // Tests: the commit of the row after `rows` rows is cut in half on disk,
  // as a power cut in the middle of it would leave it, and the process ends.
  // The WAL is then never copied back, so that it only grows.
  void tearAfterRows(long rows);

  struct Connection;

 private:
  explicit JournalWriter(std::unique_ptr<Connection> connection);
  std::unique_ptr<Connection> db_;
  long tearAfter_ = -1;
  long rows_ = 0;
};

// Removes a journal and the WAL and shared memory files beside it, the WAL
// first (a WAL left without its database would be replayed into the next
// one). True when none is left.
bool removeJournal(const std::string& path, std::string* error = nullptr);

}  // namespace fenlio::store
