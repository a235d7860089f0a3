#pragma once
// Why a rule cannot be used, as a code the front ends turn into their own
// marks (a red cell, a line naming section and key).
#include <string>

#include "base/rule_settings.h"

namespace fenlio::rules {

enum class Field {
  Tiers,
  Ending,
  Decimals,
  Minimum,
  Replacements,
  Deletions,
  Banned,
};

struct Problem {
  Field field = Field::Tiers;
  int entry = 0;        // the tier or list entry at fault, from 1; 0 for the field as a whole
  std::string message;  // what is wrong, in the user's words (Chinese)
};

// Where a field lives in options.ini: section and key (for a list entry,
// the entry's key).
using IniKey = IniKeyName;
IniKey iniKeyOf(const Problem& problem);

}  // namespace fenlio::rules
