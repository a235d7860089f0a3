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
    "用法：fenlio [--options 文件] [--deploy 文件] [--store 文件]\n"
    "      fenlio --help | --version\n"
    "  --options 文件   配置文件。默认：程序旁边也有 deploy.ini 时（编译目录或免安装文件夹）用\n"
    "                   程序旁边的 options/options.ini，否则用\n"
    "                   $XDG_CONFIG_HOME/fenlio/options/options.ini（~/.config/fenlio/...）\n"
    "  --deploy 文件    部署设置。默认：$FENLIO_DEPLOY，否则用找到的第一个 deploy.ini：\n"
    "                   程序旁边、$XDG_CONFIG_HOME/fenlio/deploy.ini（~/.config/fenlio/deploy.ini）、\n"
    "                   /etc/fenlio/deploy.ini\n"
    "  --store 文件     复制记录。默认：$FENLIO_STORE，否则用数据文件夹中的 fenlio.db\n"
    "  --help           显示这段说明\n"
    "  --version        显示版本\n";

}  // namespace fenlio::app
