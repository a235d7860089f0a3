#pragma once
// The copy settings for a command, with the price and word rules checked:
// a command never runs with rules it cannot apply.
#include <string>

#include "base/settings.h"

namespace fenlio::cli {

// False after printing one line: "COMMAND: cannot read the settings file
// FILE: why", or "COMMAND: options FILE: [SECTION] KEY: what is wrong".
bool loadSettings(Settings& settings, const std::string& file, const std::string& command);

}  // namespace fenlio::cli
