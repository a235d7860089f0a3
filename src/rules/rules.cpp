/*
 * Runs both rule parsers over the settings with one shared problem list, and maps a problem back
 * to the section and key it came from.
 */
#include "rules/rules.h"

namespace fenlio::rules {

ParsedRules parseRules(const RuleSettings& settings) {
  ParsedRules p;
  // Price faults come before word faults; a caller that shows just the first problem depends on
  // this order.
  p.rules.price = PriceRule::parse(settings, p.problems);
  p.rules.words = WordRules::parse(settings, p.problems);
  return p;
}

IniKey iniKeyOf(const Problem& problem) {
  using namespace rule_keys;
  const std::string entry = std::to_string(problem.entry);
  switch (problem.field) {
    case Field::Tiers:
      return {kPriceSection, "tiers"};
    case Field::Ending:
      return {kPriceSection, "ending"};
    case Field::Decimals:
      return {kPriceSection, "decimals"};
    case Field::Minimum:
      return {kPriceSection, "min"};
    case Field::Replacements:
      // List entries use their number as key; a problem of the whole list points at the first
      // entry.
      return {kReplaceSection, problem.entry > 0 ? entry : "1"};
    case Field::Deletions:
      return {kDeleteSection, problem.entry > 0 ? entry : "1"};
    case Field::Banned:
      return {kBannedSection, problem.entry > 0 ? entry : "1"};
  }
  return {};
}

}  // namespace fenlio::rules
