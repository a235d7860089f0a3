#pragma once
// The desktop program's command line: fenlio [--options FILE] [--deploy FILE] [--store FILE].
#include <optional>
#include <string>
#include <vector>

namespace fenlio::app {

struct CommandLine {
  std::string optionsFile;
  std::string deployFile;
  std::string storeFile;
  bool help = false;
};

// Nothing, with a one-line error naming the argument, when the line is wrong.
std::optional<CommandLine> parseCommandLine(const std::vector<std::string>& args, std::string& error);

inline constexpr const char* kUsage =
    "usage: fenlio [--options FILE] [--deploy FILE] [--store FILE]\n"
    "       fenlio --help | --version\n"
    "  --options FILE   the settings file (default: options/options.ini beside the program when\n"
    "                   deploy.ini lies there too (a build or portable folder), else\n"
    "                   $XDG_CONFIG_HOME/fenlio/options/options.ini (~/.config/fenlio/...))\n"
    "  --deploy FILE    the deployment settings; without it $FENLIO_DEPLOY, else the first\n"
    "                   deploy.ini found: beside the program, $XDG_CONFIG_HOME/fenlio/deploy.ini\n"
    "                   (~/.config/fenlio/deploy.ini), /etc/fenlio/deploy.ini\n"
    "  --store FILE     the record of what was copied (default: $FENLIO_STORE, else fenlio.db\n"
    "                   in the data folder)\n";

}  // namespace fenlio::app
