/*
 * Reads a settings file for a command and then parses its rules, so true means that both steps
 * passed. Either failure ends the call, and of several rule problems only the first is named.
 */
#include "cli/settings_load.h"

#include "cli/cli.h"
#include "rules/rules.h"

namespace fenlio::cli {

bool loadSettings(Settings& settings, const std::string& file, const std::string& command) {
  std::string unreadable;
  if (!settings.load(file, &unreadable)) {
    error(command + ": cannot read the settings file " + file + ": " + unreadable);
    return false;
  }
  const rules::ParsedRules parsed = rules::parseRules(settings.page().rules);
  if (!parsed.ok()) {
    const rules::Problem& first = parsed.problems.front();
    const rules::IniKey at = rules::iniKeyOf(first);
    error(command + ": options " + file + ": [" + at.section + "] " + at.key + ": " + first.message);
    return false;
  }
  return true;
}

}  // namespace fenlio::cli
