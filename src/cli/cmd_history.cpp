// fenlio-cli history: the record of copied items as a CSV file.
#include <cstdio>

#include "base/filesys.h"
#include "base/text.h"
#include "cli/cli.h"
#include "watch/history_csv.h"

namespace fenlio::cli {
namespace {

// Reads the whole record from the store, turns it into one CSV string and sends that to a single
// place: standard output without --out, the named file with it. The arguments are checked before
// the store is opened.
int runHistory(Context& ctx) {
  std::vector<std::string> args = ctx.args;
  std::optional<std::string> out;
  if (!takeOption(args, "--out", out)) return kUsage;
  if (!args.empty()) {
    error("history: unexpected argument: " + args.front());
    return kUsage;
  }
  const auto record = ctx.openStore();
  if (!record) return kUsage;
  store::Error why;
  const auto items = record->history(&why);
  // A null result means the read failed; a record without items is no error and still goes on to
  // the CSV.
  if (!items) {
    error("history: " + why.message);
    return kUsage;
  }
  const std::string csv = watch::historyCsv(*items);
  if (!out) {
    // fwrite may only fill the buffer, so a full disk can first show up in fflush; both must
    // succeed before kOk.
    if (std::fwrite(csv.data(), 1, csv.size(), stdout) != csv.size() || std::fflush(stdout) != 0) {
      error("history: standard output could not be written");
      return kRuntimeError;
    }
    return kOk;
  }
  std::string writeError;
  if (!files::writeAtomically(*out, csv, &writeError)) {
    error("history: --out " + *out + ": " + writeError);
    return kUsage;
  }
  std::fprintf(stderr, "history: %zu copied items written to %s\n", items->size(), out->c_str());
  return kOk;
}

const bool registered = registerCommand({
    "history",
    {},
    "history [--out FILE.csv]",
    "the record of copied items as CSV (UTF-8 with BOM) on standard output or into FILE.csv",
    runHistory,
});

}  // namespace
}  // namespace fenlio::cli
