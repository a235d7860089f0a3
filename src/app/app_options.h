#pragma once
// The desktop program's command line: fenlio [--options FILE] [--deploy FILE].
#include <optional>
#include <string>
#include <vector>

namespace fenlio::app {

struct CommandLine {
  std::string optionsFile;
  std::string deployFile;
  bool help = false;
};

// Nothing, with a one-line error naming the argument, when the line is wrong.
std::optional<CommandLine> parseCommandLine(const std::vector<std::string>& args, std::string& error);

inline constexpr const char* kUsage =
    "usage: fenlio [--options FILE] [--deploy FILE]\n"
    "  --options FILE   the settings file (default: options/options.ini beside the program,\n"
    "                   or in the user's configuration folder when that is not writable)\n"
    "  --deploy FILE    the deployment settings (default: $FENLIO_DEPLOY, else deploy.ini\n"
    "                   beside the program)\n";

}  // namespace fenlio::app
