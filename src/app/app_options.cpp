#include "app/app_options.h"

namespace fenlio::app {

std::optional<CommandLine> parseCommandLine(const std::vector<std::string>& args, std::string& error) {
  CommandLine line;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      line.help = true;
    } else if (a == "--options" || a == "--deploy" || a == "--store") {
      if (i + 1 >= args.size() || args[i + 1].empty()) {
        error = a + " 后面要给出一个文件名";
        return std::nullopt;
      }
      (a == "--options" ? line.optionsFile : a == "--deploy" ? line.deployFile : line.storeFile) = args[++i];
    } else {
      error = "不认识的参数：" + a;
      return std::nullopt;
    }
  }
  return line;
}

}  // namespace fenlio::app
