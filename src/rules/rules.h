#pragma once
// The price and word rules of the copy settings, read and checked once.
#include <vector>

#include "base/rule_settings.h"
#include "rules/price_rule.h"
#include "rules/word_rules.h"

namespace fenlio::rules {

struct Rules {
  PriceRule price;
  WordRules words;
};

struct ParsedRules {
  Rules rules;                    // usable only when `problems` is empty
  std::vector<Problem> problems;  // every fault, in field order
  bool ok() const { return problems.empty(); }
};

ParsedRules parseRules(const RuleSettings& settings);

}  // namespace fenlio::rules
