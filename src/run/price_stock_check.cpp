// Whether the page's price, stock and rule settings can be applied to a run.
#include <optional>
#include <string>

#include "rules/rules.h"
#include "run/batch_run.h"

namespace fenlio::engine {

namespace {

bool isPositiveNumber(const std::string& s) {
  // Digits with at most one decimal point, nothing else, and not zero.
  bool digit = false;
  bool point = false;
  bool nonZero = false;
  for (const char c : s) {
    if (c >= '0' && c <= '9') {
      digit = true;
      nonZero = nonZero || c != '0';
    } else if (c == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  return digit && nonZero;
}

bool isWholeNumber(const std::string& s) {
  if (s.empty()) return false;
  for (const char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> priceStockProblem(const SettingsPage& page) {
  // The tiers take the percentage's place while they are on.
  if (page.priceAdjust && !page.rules.priceRuleOn && !isPositiveNumber(page.price)) {
    return std::string(kBadPercentageMessage);
  }
  if (page.unifiedStock && !isWholeNumber(page.stock)) return std::string(kBadStockMessage);
  const rules::ParsedRules parsed = rules::parseRules(page.rules);
  if (!parsed.ok()) return kBadRulesMessage + parsed.problems.front().message;
  return std::nullopt;
}

}  // namespace fenlio::engine
