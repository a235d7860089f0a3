// fenlio-cli: the jobs of the desktop program without a window.
#include <algorithm>

#include "base/deployment.h"
#include "base/filesys.h"
#include "base/paths.h"
#include "base/settings.h"
#include "cli/cli.h"
#include "fenlio/version.h"
#include "platform/process.h"
#include "rules/rules.h"
#include "web/credentials.h"

namespace fenlio::cli {

void error(const std::string& message) { platform::writeStandard(2, "fenlio-cli: " + message + "\n"); }

bool print(const std::string& text) { return platform::writeStandard(1, text); }

namespace {
// The table is built on the first call, not as a plain global. Commands register from static
// initializers in other files, whose order is not fixed, and a global might not be constructed yet
// when the first of them runs.
std::vector<Command>& table() {
  static std::vector<Command> commands;
  return commands;
}

// A folder in the help, or a word saying it is not known.
std::string shown(const std::string& folder) { return folder.empty() ? "（不知道）" : folder; }

// Where the files go, as the functions that choose them say on this system
// (Linux: the XDG folders; Windows: %APPDATA%, %LOCALAPPDATA%, Documents).
std::string foldersHelp() {
  std::string text = "文件夹：\n";
  text += "  程序文件夹中有 deploy.ini 而且可以写入时（构建文件夹或便携文件夹），设置和数据都放在程序文件夹中：\n";
  text += "    " + paths::programDir() + "\n";
  text += "  否则设置（options.ini、deploy.ini）放在用户的设置文件夹中：\n";
  text += "    " + shown(paths::userConfigDir()) + "\n";
  text += "  复制记录（fenlio.db）和其他数据放在用户的数据文件夹中：\n";
  text += "    " + shown(paths::userDataDir()) + "\n";
  // An empty folder name leaves out both lines, instead of showing a heading with nothing under
  // it.
  if (const std::string documents = platform::userDocumentsFolder(); !documents.empty()) {
    text += "  窗口程序的数据包默认放在：\n";
    text += "    " + documents + "\n";
  }
  text += "  现在用的设置文件夹：" + paths::configDir() + "\n";
  text += "  现在用的数据文件夹：" + paths::dataDir() + "\n";
  return text;
}

std::string helpText() {
  std::string text =
      "用法：fenlio-cli [--options 文件] [--deploy 文件] [--store 文件] 命令 [参数]\n"
      "      fenlio-cli --help | --version\n\n"
      "全局选项：\n"
      "  --options 文件   复制设置文件；不给时用设置文件夹中的 options/options.ini\n"
      "  --deploy 文件    部署设置文件；不给时用环境变量 FENLIO_DEPLOY 给出的文件，否则用下面第一个存在的：\n";
  // The candidates are listed in the order deploymentSearchPath gives them, since the text above
  // promises the first that exists.
  for (const std::string& candidate : deploymentSearchPath()) text += "                     " + candidate + "\n";
  text +=
      "  --store 文件     复制记录；不给时用环境变量 FENLIO_STORE 给出的文件，否则用数据文件夹中的 fenlio.db\n"
      "  --version        显示版本\n\n" +
      foldersHelp() + "\n命令：\n";
  // By name: the files register in the linker's order, which differs between the systems.
  std::vector<const Command*> sorted;
  // The pointers lead into the table's own vector, so nothing may register a command while
  // `sorted` is in use.
  for (const auto& c : table()) sorted.push_back(&c);
  std::sort(sorted.begin(), sorted.end(), [](const Command* a, const Command* b) { return a->name < b->name; });
  for (const Command* c : sorted) text += "  fenlio-cli " + c->usage + "\n      " + c->summary + "\n";
  text += "\n操作记录写到标准错误；标准错误是终端时才显示进度条。\n";
  return text;
}
}  // namespace

// The result is always true; it exists so that a command file can call this as the initializer of
// a namespace-scope constant.
bool registerCommand(Command command) {
  table().push_back(std::move(command));
  return true;
}

const std::vector<Command>& commands() { return table(); }

// Loads the file anew on each call and puts it into force through useDeployment. Either failure is
// printed here, so a caller that gets nothing only has to return its exit code.
std::optional<Deployment> Context::deployment() {
  std::string message;
  auto d = loadDeployment(deployFile, message);
  if (!d) {
    error(message);
    return d;
  }
  // Every command that goes on the network trusts what the deployment names.
  if (!web::useDeployment(*d, &message)) {
    error(message);
    return std::nullopt;
  }
  return d;
}

// A null result has already been reported, with `command` as the prefix. A command with
// subcommands can set `command` beforehand, as watch does with "watch add", to have the message
// name the right one.
std::unique_ptr<store::Store> Context::openStore(bool checkPages) {
  store::Error why;
  auto opened = store::openChosen(storeOption, &why, checkPages);
  if (!opened) error(command + ": " + why.message);
  return opened;
}

// Both the files removed and a failed cleanup are only logged; nothing is returned, so a leftover
// temporary file cannot stop the caller's work.
void Context::removeStaleTemporariesOf(const std::string& file) {
  std::string cleanupError;
  for (const std::string& removed : files::removeStaleTemporariesOf(file, &cleanupError)) {
    log.append(files::removedTemporaryLine(removed));
  }
  if (!cleanupError.empty()) log.append("  无法清理上次留下的临时文件：" + cleanupError + "\r\n");
}

// Fills `settings` and then refuses in turn an unreadable file, a value read cut and a rule that
// does not parse. `settings` may already be filled when this returns false, so callers must not go
// on with it.
bool Context::loadSettings(Settings& settings, const std::string& file) {
  std::string why;
  if (!settings.load(file, &why)) {
    error(command + ": 无法读取配置文件 " + file + "：" + why);
    return false;
  }
  // Nor with a setting read cut.
  if (const auto cut = settings.valueReadCut()) {
    error(command + ": 配置文件 " + file + "：" + valueTooLongText(*cut));
    return false;
  }
  // A command never runs with rules it cannot apply.
  const rules::ParsedRules parsed = rules::parseRules(settings.page().rules);
  // Only the first problem is shown, placed by its section and key so the user can find it in the
  // file.
  if (!parsed.ok()) {
    const rules::Problem& first = parsed.problems.front();
    const rules::IniKey at = rules::iniKeyOf(first);
    error(command + ": 配置文件 " + file + "：[" + at.section + "] " + at.key + "：" + first.message);
    return false;
  }
  // A file without settings is no error: the defaults apply, and the log says so.
  if (settings.fileHeldNoSettings()) {
    log.append("  配置文件中没有任何设置，使用默认设置：" + file + "\r\n");
  }
  return true;
}

// Returns false only when the name stands last with no value after it. An option that is absent
// gives true and leaves `value` untouched, so callers must test `value` too. The first match is
// taken and a repeat stays in `args`. The word after the name is taken as it is, even if it starts
// with "--".
bool takeOption(std::vector<std::string>& args, const std::string& name, std::optional<std::string>& value) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] != name) continue;
    if (i + 1 >= args.size()) {
      error(name + " 后面要有值");
      return false;
    }
    value = args[i + 1];
    // Removes the name and its value together, the range from i up to but not including i + 2:
    // "--out a.csv x" leaves just "x".
    args.erase(args.begin() + static_cast<std::ptrdiff_t>(i), args.begin() + static_cast<std::ptrdiff_t>(i) + 2);
    return true;
  }
  return true;
}

// Removes the first match only; a flag given twice stays in `args` once, where a command's check
// for extra arguments can find it.
bool takeFlag(std::vector<std::string>& args, const std::string& name) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == name) {
      args.erase(args.begin() + static_cast<std::ptrdiff_t>(i));
      return true;
    }
  }
  return false;
}

}  // namespace fenlio::cli

// Global options are taken out first, wherever they stand, so they may also follow the command.
// The first word left is then the command, and the rest are its own arguments.
int main(int argc, char** argv) {
  using namespace fenlio::cli;
  fenlio::platform::ignoreBrokenPipe();
  fenlio::platform::rawStandardStreams();
  Context ctx;
  std::optional<std::string> options;
  std::optional<std::string> deploy;
  std::optional<std::string> storeFile;
  std::vector<std::string> args = fenlio::platform::programArguments(argc, argv);
  // Help and version are looked for before anything is checked, so they work after a command or
  // beside an incomplete option, and need no settings or deployment.
  if (takeFlag(args, "--help") || takeFlag(args, "-h")) {
    print(helpText());
    return kOk;
  }
  if (takeFlag(args, "--version")) {
    print(std::string("Fenlio ") + fenlio::kVersion + "\n");
    return kOk;
  }
  if (!takeOption(args, "--options", options) || !takeOption(args, "--deploy", deploy) ||
      !takeOption(args, "--store", storeFile)) {
    return kUsage;
  }
  // An empty name is refused because an empty storeOption is what a missing --store turns into
  // below; the two could not be told apart later.
  if (storeFile && storeFile->empty()) {
    error("--store 后面要有文件名");
    return kUsage;
  }
  ctx.storeOption = storeFile.value_or("");
  ctx.optionsFile = options.value_or(fenlio::paths::defaultOptionsPath());
  std::string optionsError;  // a settings file named but not readable is an error, not the defaults
  // This load is only a test on a temporary object, so a bad file is refused whichever command
  // follows. Commands load the settings again through loadSettings. A default path is not tested
  // here.
  if (options && !fenlio::Settings().load(*options, &optionsError)) {
    error("--options " + *options + "：无法读取配置文件：" + optionsError);
    return kUsage;
  }
  ctx.deployFile = fenlio::deploymentPath(deploy.value_or(""));
  // With no command the help goes to standard error and the exit code is kUsage; when asked for
  // with --help it goes to standard output with kOk.
  if (args.empty()) {
    fenlio::platform::writeStandard(2, helpText());
    return kUsage;
  }
  // Log lines may end in "\r\n"; the ends are stripped and one "\n" put back, so "abc\r\n" is
  // shown as "abc\n". While a progress bar is set, the line goes through it so that the two do not
  // mix on the terminal. The sink holds `ctx` by reference, which lives until main returns.
  ctx.log.addSink([&ctx](const std::string& line) {
    std::string shown = line;
    while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r')) shown.pop_back();
    shown += '\n';
    if (ProgressBar* bar = ctx.bar.load())
      bar->printLine(shown);
    else
      fenlio::platform::writeStandard(2, shown);
  });
  ctx.command = args.front();
  args.erase(args.begin());
  ctx.args = std::move(args);
  // A command is found by its name or one of its aliases, and what it returns becomes the exit
  // code of the program.
  for (const auto& c : commands()) {
    bool match = c.name == ctx.command;
    for (const auto& a : c.aliases) match = match || a == ctx.command;
    if (!match) continue;
    return c.run(ctx);
  }
  error("不认识的命令：" + ctx.command + "（见 fenlio-cli --help）");
  return kUsage;
}
