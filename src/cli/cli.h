#pragma once
// The headless front end: global options, the command table and what every
// command shares.
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/deployment.h"
#include "base/runlog.h"
#include "base/settings.h"
#include "cli/progressbar.h"
#include "store/store.h"

namespace fenlio::cli {

// Exit statuses shared by the commands.
enum Exit : int {
  kOk = 0,
  kRuntimeError = 1,
  kUsage = 2,  // bad arguments, unreadable files, no credentials
  kSomeFailed = 3,
  kNoRows = 4,
  kGatewayError = 5,
  kBanned = 6,    // the answer holds a banned word
  kFindings = 6,  // check: rows break a limit of the import
  kAllowanceSpent = 75,  // the gateway's allowance ended the run: the same rows again after the time said
};

struct Context {
  std::string command;
  std::vector<std::string> args;  // after the command name, global options removed
  std::string optionsFile;        // --options, or the default options.ini
  std::string deployFile;         // --deploy, $FENLIO_DEPLOY, or deploy.ini beside the program
  std::string storeOption;        // --store as given (empty: $FENLIO_STORE or the data folder's)
  RunLog log;                     // lines go to standard error as UTF-8
  // When set, log lines are printed above this bar instead of plainly.
  std::atomic<ProgressBar*> bar{nullptr};

  // The deployment settings; on failure prints the one-line error and
  // returns nothing (callers then exit with kUsage).
  std::optional<Deployment> deployment();
  // The record of what was copied; on failure prints the one-line error
  // naming the file and returns nothing (callers then exit with kUsage).
  // Every page of it is read first, so a damaged one is refused before a
  // command reads from it, changes it or makes any request. Only a listing
  // that changes nothing may skip that (`checkPages` false): on a large
  // record the read costs more than the listing itself, and a damaged page
  // the listing does meet is still refused by SQLite.
  std::unique_ptr<store::Store> openStore(bool checkPages = true);
  // Removes the temporary files an earlier rewrite of `file` killed midway
  // left, each with its log line.
  void removeStaleTemporariesOf(const std::string& file);
  // Loads the copy settings; a file that cannot be read, or whose price and
  // word rules do not hold, prints the one-line error (naming section and
  // key) and gives false (exit with kUsage); one that holds no settings at
  // all is said in the log and its defaults apply.
  bool loadSettings(Settings& settings, const std::string& file);
};

// Prints "fenlio-cli: <message>" on standard error.
void error(const std::string& message);
// Prints UTF-8 text on standard output as it is (on a Windows console as its
// characters); false when the write failed.
bool print(const std::string& text);

struct Command {
  std::string name;
  std::vector<std::string> aliases;
  std::string usage;    // one line, after "fenlio-cli "; option and file names as scripts type them
  std::string summary;  // one line, in Chinese
  std::function<int(Context&)> run;
};

// Commands register themselves from their own files:
//   static const bool registered = fenlio::cli::registerCommand({...});
bool registerCommand(Command command);
const std::vector<Command>& commands();

// Option parsing helper for commands: takes "--name VALUE" out of args.
// Returns false (after printing an error) when the option has no value.
bool takeOption(std::vector<std::string>& args, const std::string& name, std::optional<std::string>& value);
bool takeFlag(std::vector<std::string>& args, const std::string& name);

}  // namespace fenlio::cli
