// The statements of the run's journal, a database file of its own.
#include "store/journal_store.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

#include "base/filesys.h"
#include "base/md5.h"
#include "base/text.h"
#include "platform/files.h"
#include "platform/process.h"
#include "store/sqlite_db.h"

namespace fenlio::store {

namespace {

// "Fjrn": tells a journal from the record and from any other database.
constexpr int kJournalApplicationId = 0x466a726e;

const char kSchema[] =
    "CREATE TABLE about(key TEXT PRIMARY KEY, value TEXT NOT NULL) WITHOUT ROWID;"
    "CREATE TABLE settings(seq INTEGER PRIMARY KEY, key TEXT NOT NULL, value TEXT NOT NULL);"
    "CREATE TABLE rows("
    "  seq INTEGER PRIMARY KEY,"
    "  item_id TEXT NOT NULL,"
    "  name TEXT NOT NULL,"
    "  price TEXT NOT NULL,"
    "  address TEXT NOT NULL,"
    "  settings_digest TEXT NOT NULL,"
    "  package_row BLOB NOT NULL,"
    "  lost TEXT NOT NULL,"
    "  failed_pictures INTEGER NOT NULL,"
    "  digest TEXT NOT NULL);"
    "CREATE TABLE files("
    "  row_seq INTEGER NOT NULL,"
    "  n INTEGER NOT NULL,"
    "  path TEXT NOT NULL,"
    "  size INTEGER NOT NULL,"
    "  md5 TEXT NOT NULL,"
    "  PRIMARY KEY(row_seq, n)) WITHOUT ROWID;"
    // No index on the path: a note is then one page in the WAL, not two.
    // The writer's caller notes each path once.
    "CREATE TABLE intents(seq INTEGER PRIMARY KEY, path TEXT NOT NULL);";

std::string walOf(const std::string& path) { return path + "-wal"; }
std::string shmOf(const std::string& path) { return path + "-shm"; }
// The rollback journal SQLite keeps while the file is made or turned to WAL:
// a run killed at that moment leaves it.
std::string rollbackOf(const std::string& path) { return path + "-journal"; }

// SQLite's refusal in words a log line can carry.
std::string wordsOf(sqlite3* handle, int rc) {
  const std::string sqlite = handle != nullptr ? sqlite3_errmsg(handle) : sqlite3_errstr(rc);
  switch (rc & 0xff) {
    case SQLITE_FULL:
      return "磁盘已满（" + sqlite + "）";
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_CANTOPEN:
      return "无法打开或没有写入权限（" + sqlite + "）";
    case SQLITE_IOERR:
      return "读写出错（" + sqlite + "）";
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return "被另一个程序锁住（" + sqlite + "）";
    default:
      return "SQLite：" + sqlite;
  }
}

bool damage(int rc) { return (rc & 0xff) == SQLITE_CORRUPT || (rc & 0xff) == SQLITE_NOTADB; }

void appendField(std::string& out, std::string_view value) {
  out += std::to_string(value.size());
  out += ':';
  out.append(value);
}

// The MD5 of a row's fields, each with its length in front, so that no two
// rows share one spelling.
std::string rowDigest(const JournalRow& row, std::string_view packageRow) {
  Md5 md5;
  std::string head;
  for (const std::string* s : {&row.id, &row.name, &row.price, &row.address, &row.settingsDigest})
    appendField(head, *s);
  head += std::to_string(packageRow.size()) + ':';
  md5.add(head);
  md5.add(packageRow);
  std::string tail;
  appendField(tail, row.lost);
  appendField(tail, std::to_string(row.failedPictures));
  appendField(tail, std::to_string(row.files.size()));
  for (const JournalFile& f : row.files) {
    appendField(tail, f.path);
    appendField(tail, std::to_string(f.size));
    appendField(tail, f.md5);
  }
  md5.add(tail);
  return md5.hexLower();
}

std::optional<std::int64_t> number(Store::Db& db, const char* sql, int* rc) {
  Statement s(db, sql);
  if (!s.ok()) {
    *rc = s.rc();
    return std::nullopt;
  }
  *rc = s.step();
  if (*rc == SQLITE_ROW) return s.integer(0);
  return std::nullopt;
}

const char kInsertRow[] =
    "INSERT INTO rows(item_id, name, price, address, settings_digest, package_row, lost, failed_pictures, digest) "
    "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)";
const char kInsertFile[] = "INSERT INTO files(row_seq, n, path, size, md5) VALUES(?, ?, ?, ?, ?)";
const char kInsertIntent[] = "INSERT INTO intents(path) VALUES(?)";
// The rows held, kept beside them: a table that reads as empty is told from
// one that is.
const char kCountRow[] = "UPDATE about SET value = CAST(value AS INTEGER) + 1 WHERE key = 'rows'";

// The statements a journal is written with, prepared once: a finished item
// costs no parsing.
struct Inserts {
  explicit Inserts(Store::Db& db)
      : row(db, kInsertRow),
        file(db, kInsertFile),
        intent(db, kInsertIntent),
        count(db, kCountRow),
        begin(db, "BEGIN IMMEDIATE"),
        commit(db, "COMMIT") {}
  int rc() const {
    for (const Statement* s : {&row, &file, &intent, &count, &begin, &commit}) {
      if (!s->ok()) return s->rc();
    }
    return SQLITE_OK;
  }
  Statement row, file, intent, count, begin, commit;
};

// Steps a statement that returns no rows, ready for the next time.
int execute(Statement& s) {
  const int rc = s.step();
  s.reset();
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// Inserts a row and its files inside the caller's transaction.
int insertRow(Store::Db& db, Inserts& inserts, const JournalRow& row, std::string_view packageRow) {
  Statement& add = inserts.row;
  add.reset();
  add.bind(1, row.id).bind(2, row.name).bind(3, row.price).bind(4, row.address).bind(5, row.settingsDigest);
  add.bindBlob(6, packageRow).bind(7, row.lost).bind(8, std::int64_t{row.failedPictures});
  add.bind(9, rowDigest(row, packageRow));
  if (add.step() != SQLITE_DONE) return add.rc();
  add.reset();
  const std::int64_t seq = sqlite3_last_insert_rowid(db.handle);
  Statement& file = inserts.file;
  std::int64_t n = 0;
  for (const JournalFile& f : row.files) {
    file.reset();
    file.bind(1, seq).bind(2, n++).bind(3, f.path).bind(4, static_cast<std::int64_t>(f.size)).bind(5, f.md5);
    if (file.step() != SQLITE_DONE) return file.rc();
  }
  file.reset();
  Statement& count = inserts.count;
  count.reset();
  const int rc = count.step() == SQLITE_DONE ? SQLITE_OK : count.rc();
  count.reset();
  return rc;
}

int insertIntent(Inserts& inserts, const std::string& path) {
  Statement& s = inserts.intent;
  s.reset();
  const int rc = s.bind(1, path).step() == SQLITE_DONE ? SQLITE_OK : s.rc();
  s.reset();
  return rc;
}

int execRc(Store::Db& db, const char* sql) { return sqlite3_exec(db.handle, sql, nullptr, nullptr, nullptr); }

// The whole journal at a temporary path, closed when done. No rollback
// journal: a temporary that fails is thrown away.
bool build(const std::string& path, const JournalWriter::Contents& c, std::string* why) {
  Store::Db db;
  int rc = sqlite3_open_v2(path.c_str(), &db.handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  const auto failed = [&](int code) {
    *why = wordsOf(db.handle, code);
    return false;
  };
  if (rc != SQLITE_OK) return failed(rc);
  // Small pages: each picture note is a page in the WAL, and the item's
  // flush carries them all (bench/README.md).
  if ((rc = execRc(db, "PRAGMA page_size=1024;PRAGMA journal_mode=OFF;PRAGMA synchronous=OFF;BEGIN")) != SQLITE_OK) {
    return failed(rc);
  }
  if ((rc = execRc(db, kSchema)) != SQLITE_OK) return failed(rc);
  auto inserts = std::make_unique<Inserts>(db);
  if ((rc = inserts->rc()) != SQLITE_OK) return failed(rc);
  {
    Statement about(db, "INSERT INTO about(key, value) VALUES('program', ?), ('rows', '0')");
    if (!about.ok() || about.bind(1, c.program).step() != SQLITE_DONE) return failed(about.rc());
    Statement setting(db, "INSERT INTO settings(key, value) VALUES(?, ?)");
    if (!setting.ok()) return failed(setting.rc());
    for (const auto& [key, value] : c.settings) {
      if (setting.bind(1, key).bind(2, value).step() != SQLITE_DONE) return failed(setting.rc());
      setting.reset();
    }
  }
  for (const JournalRow& row : c.rows) {
    if ((rc = insertRow(db, *inserts, row, row.packageRow)) != SQLITE_OK) return failed(rc);
  }
  std::set<std::string_view> noted;
  for (const std::string& intent : c.intents) {
    if (!noted.insert(intent).second) continue;
    if ((rc = insertIntent(*inserts, intent)) != SQLITE_OK) return failed(rc);
  }
  inserts.reset();
  const std::string stamp = "PRAGMA application_id=" + std::to_string(kJournalApplicationId) +
                            ";PRAGMA user_version=" + std::to_string(kJournalFormat) + ";COMMIT";
  if ((rc = execRc(db, stamp.c_str())) != SQLITE_OK) return failed(rc);
  rc = sqlite3_close(db.handle);
  db.handle = nullptr;
  return rc == SQLITE_OK || failed(rc);
}

bool removeIfThere(const std::string& path, std::string* error) {
  const int err = platform::removeFile(path);
  if (err == 0 || err == ENOENT) return true;
  if (error != nullptr) *error = path + "：" + files::describeErrno(err);
  return false;
}

std::string firstBytes(const std::string& path, std::size_t n) {
  std::ifstream in(platform::pathFromUtf8(path), std::ios::binary);
  std::string head(n, '\0');
  in.read(head.data(), static_cast<std::streamsize>(n));
  head.resize(static_cast<std::size_t>(in.gcount()));
  return head;
}

}  // namespace

struct JournalWriter::Connection {
  Store::Db db;
  std::unique_ptr<Inserts> inserts;
  bool full = true;  // synchronous=FULL now, else NORMAL

  // A commit flushed to the disk or only handed to the system.
  int synchronous(bool flushed) {
    if (full == flushed) return SQLITE_OK;
    // Not prepared once: SQLite sets the level as it prepares the pragma.
    const int rc = execRc(db, flushed ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL");
    if (rc == SQLITE_OK) full = flushed;
    return rc;
  }
};

JournalWriter::JournalWriter(std::unique_ptr<Connection> connection) : db_(std::move(connection)) {}

JournalWriter::~JournalWriter() { close(); }

std::unique_ptr<JournalWriter> JournalWriter::create(const std::string& path, const Contents& contents,
                                                     std::string* error) {
  std::string why;
  const bool written = files::writeAtomicallyBy(
      path,
      [&](const std::string& temporary, std::string* failure) {
        if (!build(temporary, contents, failure)) return false;
        // What belonged to the file replaced goes before the rename: a new
        // database must never meet another's WAL.
        // The file replaced is the one a link there points to, as is the WAL SQLite keeps for it.
        const std::string replaced = files::finalTarget(path);
        return removeIfThere(walOf(replaced), failure) && removeIfThere(rollbackOf(replaced), failure) &&
               removeIfThere(shmOf(replaced), failure);
      },
      &why);
  if (!written) {
    if (error != nullptr) *error = why;
    return nullptr;
  }
  platform::flushFolder(platform::utf8FromPath(platform::pathFromUtf8(path).parent_path()));

  auto c = std::make_unique<Connection>();
  c->db.path = path;
  int rc = sqlite3_open_v2(path.c_str(), &c->db.handle, SQLITE_OPEN_READWRITE, nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_extended_result_codes(c->db.handle, 1);
    sqlite3_busy_timeout(c->db.handle, 5000);
    // WAL: a commit is one write and one flush; FULL: that flush is in the
    // commit, so an item counted as done stays done through a power cut.
    // The WAL is copied back every 1000 pages (about 1 MB, some fifty
    // items) and then written again from its start: a flush of bytes
    // overwritten in place is cheaper than one that also records a file
    // grown (bench/README.md).
    rc = execRc(c->db, "PRAGMA journal_mode=WAL;PRAGMA synchronous=FULL;PRAGMA wal_autocheckpoint=1000");
  }
  if (rc == SQLITE_OK) {
    c->inserts = std::make_unique<Inserts>(c->db);
    rc = c->inserts->rc();
  }
  if (rc != SQLITE_OK) {
    if (error != nullptr) *error = wordsOf(c->db.handle, rc);
    return nullptr;
  }
  return std::unique_ptr<JournalWriter>(new JournalWriter(std::move(c)));
}

bool JournalWriter::addIntent(const std::string& relativePath, std::string* error) {
  std::lock_guard lock(db_->db.mutex);
  if (!db_->db.handle) return false;
  // Kept through the process's death; the next row's flush takes it along.
  int rc = db_->synchronous(false);
  if (rc == SQLITE_OK) rc = insertIntent(*db_->inserts, relativePath);
  if (rc == SQLITE_OK) return true;
  if (error != nullptr) *error = wordsOf(db_->db.handle, rc);
  return false;
}

void JournalWriter::tearAfterRows(long rows) {
  std::lock_guard lock(db_->db.mutex);
  if (db_->db.handle) execRc(db_->db, "PRAGMA wal_autocheckpoint=0");
  tearAfter_ = rows;
}

bool JournalWriter::addRow(const JournalRow& row, std::string_view packageRow, std::string* error) {
  std::lock_guard lock(db_->db.mutex);
  Store::Db& db = db_->db;
  if (!db.handle) return false;
  const bool tear = tearAfter_ >= 0 && rows_ == tearAfter_;
  // The WAL as SQLite holds it open, so that cutting it works where an open
  // file cannot be cut by name.
  sqlite3_file* wal = nullptr;
  sqlite3_int64 before = 0;
  if (tear && sqlite3_file_control(db.handle, "main", SQLITE_FCNTL_JOURNAL_POINTER, &wal) == SQLITE_OK &&
      wal != nullptr && wal->pMethods != nullptr) {
    wal->pMethods->xFileSize(wal, &before);
  }
  int rc = db_->synchronous(true);
  if (rc == SQLITE_OK) rc = execute(db_->inserts->begin);
  if (rc == SQLITE_OK) {
    rc = insertRow(db, *db_->inserts, row, packageRow);
    if (rc == SQLITE_OK) rc = execute(db_->inserts->commit);
    if (rc != SQLITE_OK) db.rollback();
  }
  if (rc != SQLITE_OK) {
    if (error != nullptr) *error = wordsOf(db.handle, rc);
    return false;
  }
  ++rows_;
  if (tear) {
    // Half of what the commit appended, as a power cut in its middle leaves it.
    sqlite3_int64 after = 0;
    if (wal != nullptr && wal->pMethods != nullptr && wal->pMethods->xFileSize(wal, &after) == SQLITE_OK) {
      wal->pMethods->xTruncate(wal, before + (after - before) / 2);
    }
    platform::endAbruptly();
  }
  return true;
}

void JournalWriter::close() {
  if (!db_) return;
  std::lock_guard lock(db_->db.mutex);
  if (!db_->db.handle) return;
  db_->inserts.reset();
  // Back to a file alone, so that a reader opening it later leaves no WAL
  // and shared memory files beside it. While another program reads it this
  // moment, the WAL stays, as after a kill: the next one to write takes it up.
  sqlite3_busy_timeout(db_->db.handle, 0);
  execRc(db_->db, "PRAGMA journal_mode=DELETE");
  sqlite3_close_v2(db_->db.handle);
  db_->db.handle = nullptr;
}

bool removeJournal(const std::string& path, std::string* error) {
  return removeIfThere(walOf(path), error) && removeIfThere(rollbackOf(path), error) && removeIfThere(path, error) &&
         removeIfThere(shmOf(path), error);
}

JournalData readJournal(const std::string& path, const JournalLimits& limits) {
  using Problem = JournalData::Problem;
  JournalData d;
  const auto refuse = [&](Problem problem, std::string cause) {
    d.problem = problem;
    d.cause = std::move(cause);
    d.settings.clear();
    d.rows.clear();
    d.intents.clear();
    return d;
  };
  const platform::FileStatus st = platform::fileStatus(path);
  if (st.kind == platform::FileKind::Missing) return refuse(Problem::Unreadable, files::describeErrno(st.error));
  if (st.kind != platform::FileKind::Regular) return refuse(Problem::Unreadable, "不是普通文件");
  const platform::FileStatus wal = platform::fileStatus(walOf(path));
  d.bytes = st.size + (wal.kind == platform::FileKind::Regular ? wal.size : 0);
  if (d.bytes > limits.maxFileBytes) return refuse(Problem::TooLarge, {});
  // Checked before SQLite sees the file.
  const std::string head = firstBytes(path, 16);
  if (head.compare(0, 3, "FJR") == 0) return refuse(Problem::OldFormat, {});
  if (head.size() < 16 || std::memcmp(head.data(), "SQLite format 3", 16) != 0) {
    return refuse(Problem::NotAJournal, "不是SQLite数据库");
  }

  Store::Db db;
  db.path = path;
  int rc = sqlite3_open_v2(path.c_str(), &db.handle, SQLITE_OPEN_READONLY, nullptr);
  const auto failed = [&](int code) {
    return refuse(damage(code) ? Problem::Damaged : Problem::Unreadable, wordsOf(db.handle, code));
  };
  if (rc != SQLITE_OK) return failed(rc);
  sqlite3_extended_result_codes(db.handle, 1);
  sqlite3_busy_timeout(db.handle, 5000);
  // One snapshot, though a run may be adding to it this moment.
  if ((rc = execRc(db, "BEGIN")) != SQLITE_OK) return failed(rc);
  const auto appId = number(db, "PRAGMA application_id", &rc);
  if (!appId) return failed(rc);
  if (*appId != kJournalApplicationId) return refuse(Problem::NotAJournal, "是另一个程序的SQLite数据库");
  const auto format = number(db, "PRAGMA user_version", &rc);
  if (!format) return failed(rc);
  d.format = static_cast<int>(*format);
  if (d.format != kJournalFormat) return refuse(Problem::OtherFormat, {});
  {
    // Every page read once: damage anywhere refuses the whole file.
    Statement check(db, "PRAGMA quick_check(1)");
    if (!check.ok()) return failed(check.rc());
    if ((rc = check.step()) != SQLITE_ROW) return failed(rc);
    if (check.text(0) != "ok") return refuse(Problem::Damaged, "SQLite：" + check.text(0));
  }
  {
    Statement about(db, "SELECT value FROM about WHERE key = 'program'");
    if (!about.ok()) return failed(about.rc());
    if ((rc = about.step()) == SQLITE_ROW)
      d.program = about.text(0);
    else if (rc != SQLITE_DONE)
      return failed(rc);
    Statement counted(
        db, "SELECT (SELECT value FROM about WHERE key = 'rows') = CAST((SELECT count(*) FROM rows) AS TEXT)");
    if (!counted.ok()) return failed(counted.rc());
    if ((rc = counted.step()) != SQLITE_ROW) return failed(rc);
    if (counted.integer(0) != 1) return refuse(Problem::Damaged, "宝贝的个数与记录的不符");
  }
  {
    Statement s(db, "SELECT key, value FROM settings ORDER BY seq LIMIT 1000");
    if (!s.ok()) return failed(s.rc());
    while ((rc = s.step()) == SQLITE_ROW) d.settings.emplace_back(s.text(0), s.text(1));
    if (rc != SQLITE_DONE) return failed(rc);
  }
  {
    Statement s(
        db,
        "SELECT seq, item_id, name, price, address, settings_digest, package_row, lost, failed_pictures, digest "
        "FROM rows ORDER BY seq LIMIT ?");
    Statement files(db, "SELECT path, size, md5 FROM files WHERE row_seq = ? ORDER BY n");
    if (!s.ok()) return failed(s.rc());
    if (!files.ok()) return failed(files.rc());
    s.bind(1, static_cast<std::int64_t>(limits.maxRows) + 1);
    while ((rc = s.step()) == SQLITE_ROW) {
      if (d.rows.size() == limits.maxRows) {
        d.moreRows = true;
        break;
      }
      JournalRow row;
      row.id = s.text(1);
      row.name = s.text(2);
      row.price = s.text(3);
      row.address = s.text(4);
      row.settingsDigest = s.text(5);
      row.packageRow = s.text(6);
      row.lost = s.text(7);
      const std::int64_t failedPictures = s.integer(8);
      row.failedPictures = failedPictures < 0 || failedPictures > 1000000 ? -1 : static_cast<int>(failedPictures);
      files.bind(1, s.integer(0));
      int frc;
      while ((frc = files.step()) == SQLITE_ROW) {
        const std::int64_t size = files.integer(1);
        row.files.push_back({files.text(0), size < 0 ? 0 : static_cast<std::uint64_t>(size), files.text(2)});
      }
      if (frc != SQLITE_DONE) return failed(frc);
      files.reset();
      if (rowDigest(row, row.packageRow) != s.text(9)) {
        return refuse(Problem::Damaged,
                      "宝贝 " + text::repairUtf8(std::string_view(row.id).substr(0, 64)) + " 的记录与它的校验值不符");
      }
      d.rows.push_back(std::move(row));
    }
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) return failed(rc);
  }
  {
    Statement s(db, "SELECT path FROM intents ORDER BY seq LIMIT ?");
    if (!s.ok()) return failed(s.rc());
    s.bind(1, static_cast<std::int64_t>(limits.maxIntents) + 1);
    while ((rc = s.step()) == SQLITE_ROW) {
      if (d.intents.size() == limits.maxIntents) {
        d.moreIntents = true;
        break;
      }
      d.intents.push_back(s.text(0));
    }
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) return failed(rc);
  }
  db.exec("COMMIT", nullptr);
  return d;
}

}  // namespace fenlio::store
