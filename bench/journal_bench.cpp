// Finishing an item in the run's journal: the earlier text format's append
// and flush (its writer's steps, kept here since the format is gone) against
// the SQLite journal's transaction, item by item in the same folder, with the
// same rows; also noting a picture about to be written, and closing the
// journal at the end. Prints the wall time per item of each and their ratio,
// and ends with PASS when a transaction costs no more than the append (a
// ratio up to --max-ratio, 1.10 by default, allowing for the noise of a
// shared disk).
//
//   fenlio_journal_bench [--items N] [--dir FOLDER] [--max-ratio R]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/md5.h"
#include "platform/files.h"
#include "store/journal_store.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A row as a copied item gives it: a package row of some 6 KB (title,
// description HTML, pictures) and ten picture files.
fenlio::store::JournalRow rowOf(int n) {
  fenlio::store::JournalRow r;
  r.id = std::to_string(520000000000L + n);
  r.name = "2026夏季新款韩版宽松显瘦纯棉短袖T恤女学生百搭上衣 " + std::to_string(n);
  r.price = "39.90";
  r.address = "https://item.taobao.com/item.htm?id=" + r.id;
  r.settingsDigest = fenlio::md5HexLower("settings");
  r.packageRow = "\"" + r.name + "\"," + std::string(6000, 'x') + "\r\n";
  for (int f = 0; f < 10; ++f) {
    r.files.push_back({fenlio::md5HexLower(r.id + std::to_string(f)) + ".tbi", 40000, fenlio::md5HexLower(r.id)});
  }
  return r;
}

// The text format of earlier versions, as its writer put a row down: each
// field its decimal length, ":" and its bytes; the record "FJR" KIND " "
// LENGTH " " MD5 "\n" PAYLOAD "\n", appended, then flushed (fdatasync).
class Append {
 public:
  explicit Append(const std::string& dir) {
    int error = 0;
    file_ = fenlio::platform::File::open(dir + "/old.csv.journal", fenlio::platform::File::Open::CreateNew, &error);
    if (!file_) std::exit(1);
  }
  bool finish(const fenlio::store::JournalRow& row) {
    std::string payload;
    for (const std::string* s :
         {&row.id, &row.name, &row.price, &row.address, &row.settingsDigest, &row.packageRow, &row.lost}) {
      field(payload, *s);
    }
    field(payload, std::to_string(row.failedPictures));
    field(payload, std::to_string(row.files.size()));
    for (const auto& f : row.files) {
      field(payload, f.path);
      field(payload, std::to_string(f.size));
      field(payload, f.md5);
    }
    return file_->write(record('R', payload)) == 0 && file_->flush() == 0;
  }
  void note(const std::string& relative) {
    std::string payload;
    field(payload, relative);
    file_->write(record('P', payload));
  }

 private:
  static void field(std::string& out, std::string_view value) {
    out += std::to_string(value.size());
    out += ':';
    out.append(value);
  }
  static std::string record(char kind, const std::string& payload) {
    char length[9];
    std::snprintf(length, sizeof length, "%08x", static_cast<unsigned>(payload.size()));
    return std::string("FJR") + kind + " " + length + " " + fenlio::md5HexLower(std::string(1, kind) + payload) + "\n" +
           payload + "\n";
  }
  std::unique_ptr<fenlio::platform::File> file_;
};

// The SQLite journal: one transaction per item.
class Transaction {
 public:
  explicit Transaction(const std::string& dir) {
    std::string error;
    journal_ =
        fenlio::store::JournalWriter::create(dir + "/new.csv.journal", {"3.19", {{"layout", "5"}}, {}, {}}, &error);
    if (!journal_) fail(error);
  }
  bool finish(const fenlio::store::JournalRow& row) {
    std::string error;
    return journal_->addRow(row, row.packageRow, &error) || fail(error);
  }
  void note(const std::string& relative) {
    std::string error;
    if (!journal_->addIntent(relative, &error)) fail(error);
  }
  // The end of a run: the WAL copied back into the database and removed.
  void close() { journal_->close(); }

 private:
  static bool fail(const std::string& error) {
    std::fprintf(stderr, "%s\n", error.c_str());
    std::exit(1);
  }
  std::unique_ptr<fenlio::store::JournalWriter> journal_;
};

struct Figures {
  double row = 0;     // seconds per finished item
  double intent = 0;  // seconds per noted picture
};

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  int items = 500;
  std::string parent = fs::temp_directory_path().string();
  double maxRatio = 1.10;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--items")
      items = std::atoi(argv[i + 1]);
    else if (a == "--dir")
      parent = argv[i + 1];
    else if (a == "--max-ratio")
      maxRatio = std::atof(argv[i + 1]);
    else {
      std::fprintf(stderr, "unknown option %s\n", a.c_str());
      return 2;
    }
  }
  const std::string dir = parent + "/fenlio-journal-bench-" + std::to_string(::getpid());
  fs::create_directories(dir);
  std::vector<fenlio::store::JournalRow> rows;
  for (int n = 0; n < items; ++n) rows.push_back(rowOf(n));

  // Item by item the two ways take turns, so that both meet the same disk:
  // a shared disk's flush takes from a fraction of a millisecond to several.
  Clock::duration oldRow{}, newRow{}, oldIntent{}, newIntent{}, newClose{};
  {
    Append old(dir);
    Transaction now(dir);
    for (int n = 0; n < items; ++n) {
      const auto size = static_cast<std::size_t>(n);
      auto t0 = Clock::now();
      if (!old.finish(rows[size])) return 1;
      auto t1 = Clock::now();
      now.finish(rows[size]);
      auto t2 = Clock::now();
      oldRow += t1 - t0;
      newRow += t2 - t1;
      for (const auto& f : rows[size].files) {
        // Pictures of the next item, under other names.
        const std::string next = fenlio::md5HexLower(f.path) + ".tbi";
        t0 = Clock::now();
        old.note(next);
        t1 = Clock::now();
        now.note(next);
        t2 = Clock::now();
        oldIntent += t1 - t0;
        newIntent += t2 - t1;
      }
    }
    const auto t0 = Clock::now();
    now.close();
    newClose = Clock::now() - t0;
  }
  fs::remove_all(dir);
  const double notes = static_cast<double>(items) * 10;
  const Figures old{seconds(oldRow) / items, seconds(oldIntent) / notes};
  const Figures now{seconds(newRow) / items, seconds(newIntent) / notes};

  const double ratio = now.row / old.row;
  std::printf("journal: %d items, 10 pictures each, in %s\n", items, parent.c_str());
  std::printf("  finishing an item: append and flush %.3f ms, transaction %.3f ms, ratio %.2f\n", old.row * 1e3,
              now.row * 1e3, ratio);
  std::printf("  noting a picture:  append %.1f us, transaction %.1f us, ratio %.2f\n", old.intent * 1e6,
              now.intent * 1e6, now.intent / old.intent);
  const double oldItem = old.row + 10 * old.intent, newItem = now.row + 10 * now.intent;
  std::printf("  an item and its ten notes: append %.3f ms, transaction %.3f ms, ratio %.2f\n", oldItem * 1e3,
              newItem * 1e3, newItem / oldItem);
  std::printf("  closing the journal at the end: %.1f ms (%.3f ms an item)\n", seconds(newClose) * 1e3,
              seconds(newClose) * 1e3 / items);
  const bool pass = ratio <= maxRatio;
  std::printf("%s (finishing an item within %.2f of the append)\n", pass ? "PASS" : "FAIL", maxRatio);
  return pass ? 0 : 1;
}
