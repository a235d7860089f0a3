// Finishing an item in the run's journal: the text format's append and
// flush against the SQLite journal's transaction, one after the other in the
// same folder, with the same rows; also noting a picture about to be
// written. Prints the wall time per item of each and their ratio, and ends
// with PASS when a transaction costs no more than the append (a ratio up to
// --max-ratio, 1.10 by default, allowing for the noise of a shared disk).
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
#include "run/run_journal.h"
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

fenlio::engine::JournalRow asOld(const fenlio::store::JournalRow& r) {
  fenlio::engine::JournalRow o{r.id, r.name, r.price, r.address, r.settingsDigest, r.packageRow, r.lost, r.failedPictures, {}};
  for (const auto& f : r.files) o.files.push_back({f.path, f.size, f.md5});
  return o;
}

// Today's journal: a framed, checksummed record appended, then flushed.
class Append {
 public:
  explicit Append(const std::string& dir) {
    fenlio::engine::RunJournal::Options o;
    o.path = dir + "/old.csv.journal";
    o.settings.pictureFolder = folder_ = dir + "/old";
    fenlio::engine::JournalState state;
    journal_ = fenlio::engine::RunJournal::open(o, {}, state);
  }
  bool finish(const fenlio::engine::JournalRow& row) {
    journal_->addRow(row);
    return journal_->sync();
  }
  void note(const std::string& relative) { journal_->noteIntent(folder_ + "/" + relative); }

 private:
  std::string folder_;
  std::unique_ptr<fenlio::engine::RunJournal> journal_;
};

// The SQLite journal: one transaction per item.
class Transaction {
 public:
  explicit Transaction(const std::string& dir) {
    std::string error;
    journal_ = fenlio::store::JournalWriter::create(dir + "/new.csv.journal", {"3.19", {{"layout", "5"}}, {}, {}}, &error);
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
    if (a == "--items") items = std::atoi(argv[i + 1]);
    else if (a == "--dir") parent = argv[i + 1];
    else if (a == "--max-ratio") maxRatio = std::atof(argv[i + 1]);
    else {
      std::fprintf(stderr, "unknown option %s\n", a.c_str());
      return 2;
    }
  }
  const std::string dir = parent + "/fenlio-journal-bench-" + std::to_string(::getpid());
  fs::create_directories(dir);
  std::vector<fenlio::store::JournalRow> rows;
  std::vector<fenlio::engine::JournalRow> oldRows;
  for (int n = 0; n < items; ++n) {
    rows.push_back(rowOf(n));
    oldRows.push_back(asOld(rows.back()));
  }

  // Item by item the two ways take turns, so that both meet the same disk:
  // a shared disk's flush takes from a fraction of a millisecond to several.
  Clock::duration oldRow{}, newRow{}, oldIntent{}, newIntent{};
  {
    Append old(dir);
    Transaction now(dir);
    for (int n = 0; n < items; ++n) {
      const auto size = static_cast<std::size_t>(n);
      auto t0 = Clock::now();
      if (!old.finish(oldRows[size])) return 1;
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
  const bool pass = ratio <= maxRatio;
  std::printf("%s (finishing an item within %.2f of the append)\n", pass ? "PASS" : "FAIL", maxRatio);
  return pass ? 0 : 1;
}
