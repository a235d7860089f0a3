// The statements of the run's journal, a database file of its own.
#include "store/journal_store.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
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
    // Journals written before it have no such table: their rows name no
    // failed picture.
    "CREATE TABLE failures("
    "  row_seq INTEGER NOT NULL,"
    "  n INTEGER NOT NULL,"
    "  url TEXT NOT NULL,"
    "  path TEXT NOT NULL,"
    "  cause TEXT NOT NULL,"
    "  PRIMARY KEY(row_seq, n)) WITHOUT ROWID;"
    // No index on the path: a note is then one page in the WAL, not two.
    // The writer's caller notes each path once.
    "CREATE TABLE intents(seq INTEGER PRIMARY KEY, path TEXT NOT NULL);"
    // Journals written before it have no such table: they keep no answers.
    "CREATE TABLE answers("
    "  seq INTEGER PRIMARY KEY,"
    "  item_id TEXT NOT NULL,"
    "  name TEXT NOT NULL,"
    "  price TEXT NOT NULL,"
    "  address TEXT NOT NULL,"
    "  body BLOB NOT NULL,"
    "  digest TEXT NOT NULL);";

std::string walOf(const std::string& path) { return path + "-wal"; }
std::string shmOf(const std::string& path) { return path + "-shm"; }
// The rollback journal SQLite keeps while the file is made or turned to WAL:
// a run killed at that moment leaves it.
std::string rollbackOf(const std::string& path) { return path + "-journal"; }

// SQLite's refusal in words a log line can carry.
std::string wordsOf(sqlite3* handle, int rc) {
  const std::string sqlite = oneLine(handle != nullptr ? sqlite3_errmsg(handle) : sqlite3_errstr(rc));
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
  // Only when there are any: a row without them keeps the digest journals
  // written before them gave it.
  if (!row.failures.empty()) {
    appendField(tail, std::to_string(row.failures.size()));
    for (const JournalFailure& f : row.failures) {
      appendField(tail, f.url);
      appendField(tail, f.path);
      appendField(tail, f.cause);
    }
  }
  md5.add(tail);
  return md5.hexLower();
}

std::string answerDigest(const JournalAnswer& a) {
  std::string all;
  for (const std::string* s : {&a.id, &a.name, &a.price, &a.address, &a.body}) appendField(all, *s);
  return md5HexLower(all);
}

// A big-endian 32-bit word at `p`.
std::uint32_t wordAt(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// SQLite's WAL checksum over `n` bytes (a multiple of 8), carried on from `s`;
// the words are read in the order the WAL's magic number names.
void walChecksum(const unsigned char* p, std::size_t n, bool bigEndian, std::uint32_t s[2]) {
  for (std::size_t i = 0; i + 8 <= n; i += 8) {
    std::uint32_t a = wordAt(p + i), b = wordAt(p + i + 4);
    if (!bigEndian) {
      a = (a >> 24) | ((a >> 8) & 0xff00) | ((a << 8) & 0xff0000) | (a << 24);
      b = (b >> 24) | ((b >> 8) & 0xff00) | ((b << 8) & 0xff0000) | (b << 24);
    }
    s[0] += a + s[1];
    s[1] += b + s[0];
  }
}

// Where the WAL beside a journal is damaged, in words; nothing when SQLite
// reads all it holds. SQLite stops at the first frame that does not check
// out and takes it for a commit cut short, dropping every later frame without
// a word (and a WAL whose header does not check out, whole). A commit cut
// short is the WAL's last: a frame that checks out after a later commit
// frame means bytes were damaged after they were written. (Damage to the
// commit mark of the last commit but one looks just like a cut, and is
// taken for one.)
std::optional<std::string> walDamage(const std::string& walPath) {
  std::ifstream in(platform::pathFromUtf8(walPath), std::ios::binary);
  if (!in) return std::nullopt;
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  constexpr std::size_t kHeader = 32, kFrameHeader = 24;
  if (bytes.size() < kHeader) return std::nullopt;
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::string where = "预写日志 " + walPath + " ";
  const std::uint32_t magic = wordAt(data);
  const std::uint32_t headerPageSize = wordAt(data + 8);
  const auto pageSizeOk = [](std::uint32_t n) { return n >= 512 && n <= 65536 && (n & (n - 1)) == 0; };
  std::uint32_t h[2] = {0, 0};
  walChecksum(data, 24, (magic & 1u) != 0, h);
  const bool headerOk = (magic & ~1u) == 0x377f0682 && wordAt(data + 4) == 3007000 && pageSizeOk(headerPageSize) &&
                        h[0] == wordAt(data + 24) && h[1] == wordAt(data + 28);

  // The frames as read with a page size, word order and salts.
  struct Frames {
    const unsigned char* data;
    std::size_t count, bytes;
    std::uint32_t pageSize, salt1, salt2;
    bool bigEndian;
    const unsigned char* at(std::size_t i) const { return data + kHeader + i * bytes; }
    bool ours(std::size_t i) const { return wordAt(at(i) + 8) == salt1 && wordAt(at(i) + 12) == salt2; }
    // Carried on from `seed`; the sums it gives, and whether they are the stored ones.
    bool checks(std::size_t i, const std::uint32_t seed[2], std::uint32_t out[2]) const {
      out[0] = seed[0];
      out[1] = seed[1];
      walChecksum(at(i), 8, bigEndian, out);
      walChecksum(at(i) + kFrameHeader, pageSize, bigEndian, out);
      return ours(i) && wordAt(at(i)) != 0 && out[0] == wordAt(at(i) + 16) && out[1] == wordAt(at(i) + 20);
    }
    // Frame i checks out from the sums stored before it or those computed up to it.
    bool checksAfter(std::size_t i, const std::uint32_t computed[2], std::uint32_t out[2]) const {
      const unsigned char* before = i == 0 ? data + 24 : at(i - 1) + 16;
      const std::uint32_t stored[2] = {wordAt(before), wordAt(before + 4)};
      std::uint32_t other[2];
      if (checks(i, stored, out)) return true;
      const bool fine = checks(i, computed, other);
      if (fine) {
        out[0] = other[0];
        out[1] = other[1];
      }
      return fine;
    }
  };
  const auto framesOf = [&](std::uint32_t pageSize, bool bigEndian, std::uint32_t salt1, std::uint32_t salt2) {
    const std::size_t frameBytes = kFrameHeader + pageSize;
    return Frames{data, (bytes.size() - kHeader) / frameBytes, frameBytes, pageSize, salt1, salt2, bigEndian};
  };

  if (!headerOk) {
    // SQLite ignores such a WAL whole: damage, when it holds frames that
    // check out among themselves.
    // Its page size may be what was damaged: each is tried.
    for (std::uint32_t pageSize = 512; pageSize <= 65536; pageSize *= 2) {
      for (const bool bigEndian : {true, false}) {
        const std::size_t frameBytes = kFrameHeader + pageSize;
        if (bytes.size() < kHeader + frameBytes) continue;
        const Frames f = framesOf(pageSize, bigEndian, wordAt(data + kHeader + 8), wordAt(data + kHeader + 12));
        std::uint32_t sums[2] = {wordAt(data + 24), wordAt(data + 28)};
        for (std::size_t i = 0; i < f.count; ++i) {
          std::uint32_t next[2];
          if (f.checksAfter(i, sums, next)) return where + "的文件头已损坏";
          sums[0] = next[0];
          sums[1] = next[1];
        }
      }
    }
    return std::nullopt;
  }
  const Frames f = framesOf(headerPageSize, (magic & 1u) != 0, wordAt(data + 16), wordAt(data + 20));
  std::uint32_t sums[2] = {wordAt(data + 24), wordAt(data + 28)};
  std::size_t bad = 0;
  for (; bad < f.count; ++bad) {
    std::uint32_t next[2];
    if (!f.checks(bad, sums, next)) break;
    sums[0] = next[0];
    sums[1] = next[1];
  }
  if (bad == f.count) return std::nullopt;
  // Past the first commit frame from the bad one on (by its own mark),
  // nothing may check out.
  bool committed = wordAt(f.at(bad) + 4) != 0;
  {
    std::uint32_t next[2];
    f.checks(bad, sums, next);
    sums[0] = next[0];
    sums[1] = next[1];
  }
  for (std::size_t later = bad + 1; later < f.count; ++later) {
    std::uint32_t next[2];
    const bool fine = f.checksAfter(later, sums, next);
    sums[0] = next[0];
    sums[1] = next[1];
    if (fine && committed) return where + "第 " + std::to_string(bad + 1) + " 帧已损坏";
    committed = committed || (fine && wordAt(f.at(later) + 4) != 0);
  }
  return std::nullopt;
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

// Whether the file has the table: journals written before a table was added lack it.
std::optional<bool> hasTable(Store::Db& db, const char* name, int* rc) {
  Statement s(db, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?");
  if (!s.ok()) {
    *rc = s.rc();
    return std::nullopt;
  }
  s.bind(1, std::string(name));
  *rc = s.step();
  if (*rc == SQLITE_ROW) return s.integer(0) != 0;
  return std::nullopt;
}

// An item's id as a refusal names it: whatever bytes the file holds, cut short.
std::string shownId(const std::string& id) { return text::repairUtf8(std::string_view(id).substr(0, 64)); }

const char kInsertRow[] =
    "INSERT INTO rows(item_id, name, price, address, settings_digest, package_row, lost, failed_pictures, digest) "
    "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)";
const char kInsertFile[] = "INSERT INTO files(row_seq, n, path, size, md5) VALUES(?, ?, ?, ?, ?)";
const char kInsertFailure[] = "INSERT INTO failures(row_seq, n, url, path, cause) VALUES(?, ?, ?, ?, ?)";
const char kInsertIntent[] = "INSERT INTO intents(path) VALUES(?)";
const char kInsertAnswer[] = "INSERT INTO answers(item_id, name, price, address, body, digest) VALUES(?, ?, ?, ?, ?, ?)";
// The rows held, kept beside them: a table that reads as empty is told from
// one that is.
const char kCountRow[] = "UPDATE about SET value = CAST(value AS INTEGER) + 1 WHERE key = 'rows'";

// The statements a journal is written with, prepared once: a finished item
// costs no parsing.
struct Inserts {
  explicit Inserts(Store::Db& db)
      : row(db, kInsertRow),
        file(db, kInsertFile),
        failure(db, kInsertFailure),
        intent(db, kInsertIntent),
        count(db, kCountRow),
        begin(db, "BEGIN IMMEDIATE"),
        commit(db, "COMMIT") {}
  int rc() const {
    for (const Statement* s : {&row, &file, &failure, &intent, &count, &begin, &commit}) {
      if (!s->ok()) return s->rc();
    }
    return SQLITE_OK;
  }
  Statement row, file, failure, intent, count, begin, commit;
};

// Steps a statement that returns no rows, ready for the next time.
int execute(Statement& s) {
  const int rc = s.step();
  s.reset();
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// Inserts a row, its files and its failed pictures inside the caller's transaction.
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
  Statement& failure = inserts.failure;
  n = 0;
  for (const JournalFailure& f : row.failures) {
    failure.reset();
    failure.bind(1, seq).bind(2, n++).bind(3, f.url).bind(4, f.path).bind(5, f.cause);
    if (failure.step() != SQLITE_DONE) return failure.rc();
  }
  failure.reset();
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

int insertAnswer(Store::Db& db, const JournalAnswer& a) {
  Statement s(db, kInsertAnswer);
  if (!s.ok()) return s.rc();
  s.bind(1, a.id).bind(2, a.name).bind(3, a.price).bind(4, a.address).bindBlob(5, a.body).bind(6, answerDigest(a));
  return s.step() == SQLITE_DONE ? SQLITE_OK : s.rc();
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
  for (const JournalAnswer& answer : c.answers) {
    if ((rc = insertAnswer(db, answer)) != SQLITE_OK) return failed(rc);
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

// Up to n bytes from the start, or nothing with the system's cause in `error`.
std::optional<std::string> firstBytes(const std::string& path, std::size_t n, int* error) {
  const auto file = platform::File::open(path, platform::File::Open::Read, error);
  if (!file) return std::nullopt;
  std::string head(n, '\0');
  std::size_t got = 0;
  while (got < n) {
    const long long r = file->read(head.data() + got, n - got, error);
    if (r < 0) return std::nullopt;
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  head.resize(got);
  return head;
}

// The header's application_id (big-endian at offset 68), read from the bytes
// so that another program's database is refused without SQLite opening it:
// a read-only open of a WAL database makes its side files in the folder.
std::uint32_t headerApplicationId(const std::string& head) {
  return wordAt(reinterpret_cast<const unsigned char*>(head.data()) + 68);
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

bool JournalWriter::addAnswers(const std::vector<JournalAnswer>& answers, std::string* error) {
  std::lock_guard lock(db_->db.mutex);
  Store::Db& db = db_->db;
  if (!db.handle) return false;
  if (answers.empty()) return true;
  int rc = db_->synchronous(true);
  if (rc == SQLITE_OK) rc = execute(db_->inserts->begin);
  if (rc == SQLITE_OK) {
    for (const JournalAnswer& a : answers) {
      if ((rc = insertAnswer(db, a)) != SQLITE_OK) break;
    }
    if (rc == SQLITE_OK) rc = execute(db_->inserts->commit);
    if (rc != SQLITE_OK) db.rollback();
  }
  if (rc == SQLITE_OK) return true;
  if (error != nullptr) *error = wordsOf(db.handle, rc);
  return false;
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
    d.answers.clear();
    return d;
  };
  const platform::FileStatus st = platform::fileStatus(path);
  if (st.kind == platform::FileKind::Missing) return refuse(Problem::Unreadable, files::describeErrno(st.error));
  if (st.kind != platform::FileKind::Regular) return refuse(Problem::Unreadable, "不是普通文件");
  const platform::FileStatus wal = platform::fileStatus(walOf(path));
  d.bytes = st.size + (wal.kind == platform::FileKind::Regular ? wal.size : 0);
  if (d.bytes > limits.maxFileBytes) return refuse(Problem::TooLarge, {});
  // Checked before SQLite sees the file.
  int openError = 0;
  const std::optional<std::string> read = firstBytes(path, 100, &openError);
  if (!read) return refuse(Problem::Unreadable, files::describeErrno(openError));
  const std::string& head = *read;
  if (head.compare(0, 3, "FJR") == 0) return refuse(Problem::OldFormat, {});
  if (head.size() < 16 || std::memcmp(head.data(), "SQLite format 3", 16) != 0) {
    return refuse(Problem::NotAJournal, "不是SQLite数据库");
  }
  // Ours is stamped before it first takes its name, so the header has it.
  if (head.size() == 100 && headerApplicationId(head) != static_cast<std::uint32_t>(kJournalApplicationId)) {
    return refuse(Problem::NotAJournal, "是另一个程序的SQLite数据库");
  }
  if (wal.kind == platform::FileKind::Regular) {
    if (auto damaged = walDamage(walOf(path))) return refuse(Problem::Damaged, *damaged);
  }

  Store::Db db;
  db.path = path;
  // A run killed while it turned the file to WAL leaves a hot rollback
  // journal, which only a connection that may write rolls back (SQLite
  // leaves one a live writer holds alone); without it the file reads whole
  // as it was before that moment.
  const bool rollbackLeft = platform::fileStatus(rollbackOf(path)).kind == platform::FileKind::Regular;
  int rc = sqlite3_open_v2(path.c_str(), &db.handle, rollbackLeft ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY,
                           nullptr);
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
    if (check.text(0) != "ok") return refuse(Problem::Damaged, "SQLite：" + oneLine(check.text(0)));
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
  const auto hasFailures = hasTable(db, "failures", &rc);
  if (!hasFailures) return failed(rc);
  {
    Statement s(
        db,
        "SELECT seq, item_id, name, price, address, settings_digest, package_row, lost, failed_pictures, digest "
        "FROM rows ORDER BY seq LIMIT ?");
    Statement files(db, "SELECT path, size, md5 FROM files WHERE row_seq = ? ORDER BY n");
    if (!s.ok()) return failed(s.rc());
    if (!files.ok()) return failed(files.rc());
    std::optional<Statement> failures;
    if (*hasFailures) {
      failures.emplace(db, "SELECT url, path, cause FROM failures WHERE row_seq = ? ORDER BY n");
      if (!failures->ok()) return failed(failures->rc());
    }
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
      if (failures) {
        failures->bind(1, s.integer(0));
        while ((frc = failures->step()) == SQLITE_ROW) {
          row.failures.push_back({failures->text(0), failures->text(1), failures->text(2)});
        }
        if (frc != SQLITE_DONE) return failed(frc);
        failures->reset();
      }
      if (rowDigest(row, row.packageRow) != s.text(9)) {
        return refuse(Problem::Damaged,
                      "宝贝 " + shownId(row.id) + " 的记录与它的校验值不符");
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
  const auto hasAnswers = hasTable(db, "answers", &rc);
  if (!hasAnswers) return failed(rc);
  if (*hasAnswers) {
    Statement s(db, "SELECT item_id, name, price, address, body, digest FROM answers ORDER BY seq LIMIT ?");
    if (!s.ok()) return failed(s.rc());
    s.bind(1, static_cast<std::int64_t>(limits.maxRows));
    while ((rc = s.step()) == SQLITE_ROW) {
      JournalAnswer a{s.text(0), s.text(1), s.text(2), s.text(3), s.text(4)};
      if (answerDigest(a) != s.text(5)) {
        return refuse(Problem::Damaged, "宝贝 " + shownId(a.id) +
                                            " 保存的接口回答与它的校验值不符");
      }
      d.answers.push_back(std::move(a));
    }
    if (rc != SQLITE_DONE) return failed(rc);
  }
  db.exec("COMMIT", nullptr);
  return d;
}

}  // namespace fenlio::store
