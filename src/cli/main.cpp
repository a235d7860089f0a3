// fenlio-cli: the jobs of the desktop program without a window.
#include <cstdio>
#include <iostream>

#include "base/paths.h"
#include "base/settings.h"
#include "cli/cli.h"
#include "platform/process.h"
#include "fenlio/version.h"
#include "rules/rules.h"
#include "web/credentials.h"

namespace fenlio::cli {

void error(const std::string& message) { std::fprintf(stderr, "fenlio-cli: %s\n", message.c_str()); }

namespace {
std::vector<Command>& table() {
  static std::vector<Command> commands;
  return commands;
}

int printHelp(std::FILE* out) {
  std::fprintf(out,
               "usage: fenlio-cli [--options FILE] [--deploy FILE] [--store FILE] COMMAND [ARGS]\n"
               "       fenlio-cli --help | --version\n\n"
               "Global options:\n"
               "  --options FILE   the settings file (default: options/options.ini beside the program when\n"
               "                   deploy.ini lies there too (a build or portable folder), else\n"
               "                   $XDG_CONFIG_HOME/fenlio/options/options.ini (~/.config/fenlio/...))\n"
               "  --deploy FILE    the deployment settings; without it $FENLIO_DEPLOY, else the first\n"
               "                   deploy.ini found: beside the program, $XDG_CONFIG_HOME/fenlio/deploy.ini\n"
               "                   (~/.config/fenlio/deploy.ini), /etc/fenlio/deploy.ini\n"
               "  --store FILE     the record of what was copied (default: $FENLIO_STORE, else fenlio.db\n"
               "                   in the data folder: beside the program in a build or portable folder,\n"
               "                   else $XDG_DATA_HOME/fenlio (~/.local/share/fenlio))\n"
               "  --version        print the version\n\n"
               "Commands:\n");
  for (const auto& c : table()) {
    std::fprintf(out, "  %s\n      %s\n", c.usage.c_str(), c.summary.c_str());
  }
  std::fprintf(out, "\nThe operation log goes to standard error; a progress bar is drawn only on a terminal.\n");
  return kOk;
}
}  // namespace

bool registerCommand(Command command) {
  table().push_back(std::move(command));
  return true;
}

const std::vector<Command>& commands() { return table(); }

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

std::unique_ptr<store::Store> Context::openStore(bool forRun) {
  store::Error why;
  auto opened = store::openChosen(storeOption, &why, forRun);
  if (!opened) error(command + ": " + why.message);
  return opened;
}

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
  if (!parsed.ok()) {
    const rules::Problem& first = parsed.problems.front();
    const rules::IniKey at = rules::iniKeyOf(first);
    error(command + ": 配置文件 " + file + "：[" + at.section + "] " + at.key + "：" + first.message);
    return false;
  }
  if (settings.fileHeldNoSettings()) {
    log.append("  配置文件中没有任何设置，使用默认设置：" + file + "\r\n");
  }
  return true;
}

bool takeOption(std::vector<std::string>& args, const std::string& name, std::optional<std::string>& value) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] != name) continue;
    if (i + 1 >= args.size()) {
      error(name + " 后面要有值");
      return false;
    }
    value = args[i + 1];
    args.erase(args.begin() + static_cast<std::ptrdiff_t>(i), args.begin() + static_cast<std::ptrdiff_t>(i) + 2);
    return true;
  }
  return true;
}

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

int main(int argc, char** argv) {
  using namespace fenlio::cli;
  fenlio::platform::ignoreBrokenPipe();
  fenlio::platform::rawStandardStreams();
  Context ctx;
  std::optional<std::string> options;
  std::optional<std::string> deploy;
  std::optional<std::string> storeFile;
  std::vector<std::string> args = fenlio::platform::programArguments(argc, argv);
  if (takeFlag(args, "--help") || takeFlag(args, "-h")) return printHelp(stdout);
  if (takeFlag(args, "--version")) {
    std::printf("Fenlio %s\n", fenlio::kVersion);
    return kOk;
  }
  if (!takeOption(args, "--options", options) || !takeOption(args, "--deploy", deploy) ||
      !takeOption(args, "--store", storeFile)) {
    return kUsage;
  }
  if (storeFile && storeFile->empty()) {
    error("--store 后面要有文件名");
    return kUsage;
  }
  ctx.storeOption = storeFile.value_or("");
  ctx.optionsFile = options.value_or(fenlio::paths::defaultOptionsPath());
  std::string optionsError;  // a settings file named but not readable is an error, not the defaults
  if (options && !fenlio::Settings().load(*options, &optionsError)) {
    error("--options " + *options + "：无法读取配置文件：" + optionsError);
    return kUsage;
  }
  ctx.deployFile = fenlio::deploymentPath(deploy.value_or(""));
  if (args.empty()) {
    printHelp(stderr);
    return kUsage;
  }
  ctx.log.addSink([&ctx](const std::string& line) {
    std::string shown = line;
    while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r')) shown.pop_back();
    shown += '\n';
    if (ProgressBar* bar = ctx.bar.load())
      bar->printLine(shown);
    else
      std::fputs(shown.c_str(), stderr);
  });
  ctx.command = args.front();
  args.erase(args.begin());
  ctx.args = std::move(args);
  for (const auto& c : commands()) {
    bool match = c.name == ctx.command;
    for (const auto& a : c.aliases) match = match || a == ctx.command;
    if (!match) continue;
    return c.run(ctx);
  }
  error("不认识的命令：" + ctx.command + "（见 fenlio-cli --help）");
  return kUsage;
}
