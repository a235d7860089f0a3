#pragma once
// Tiered prices: the price's tier multiplies and adds, then an ending
// (".99"), a number of decimals, and a minimum shape what is written.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/rule_settings.h"
#include "rules/decimal.h"
#include "rules/rule_problem.h"

namespace fenlio::rules {

// FROM <= price < TO; no TO: open above.
struct Tier {
  Decimal from;
  std::optional<Decimal> to;
  Decimal multiplier;  // 1 unless "*M"
  Decimal addend;      // 0 unless "+A" or "-A"
  bool contains(const Decimal& price) const;
};

inline constexpr std::size_t kMaxTiers = 20;

// One "FROM-TO:*M+A" (blanks anywhere ignored); on failure `why` says what
// is wrong with it. Multipliers are above 0 and at most 100; numbers stay
// below 100000000.
std::optional<Tier> parseTier(std::string_view text, std::string* why);
// The tier texts of "a;b;c" in order, empty pieces dropped.
std::vector<std::string> splitTiers(std::string_view tiers);

struct PriceResult {
  std::string text;  // what is written
  // Set when the rule would give a negative or unusable price, or the
  // listed price is no number: `text` is then the listed price as it was.
  std::string kept;
};

class PriceRule {
 public:
  // Reads the [PRICE_RULE] texts; every fault goes to `problems`.
  static PriceRule parse(const RuleSettings& settings, std::vector<Problem>& problems);

  bool on() const { return on_; }
  // The written price for a listed one. Without tiers every price is in one
  // open tier that changes nothing, so an ending or a minimum still applies;
  // a price outside every tier stays as listed.
  PriceResult apply(std::string_view listed) const;
  // Everything that decides a result, as text; empty when the rule is off.
  std::string fingerprint() const;

 private:
  bool on_ = false;
  std::vector<Tier> tiers_;
  std::string ending_;           // "NN" or empty
  std::optional<int> decimals_;  // used when there is no ending
  std::optional<Decimal> minimum_;
  std::string tiersText_;  // as parsed, for the fingerprint
};

}  // namespace fenlio::rules

namespace fenlio::rules {

// The copy settings' own adjustment: text(number(price) × number(percentage) ÷ 100).
std::string percentagePrice(std::string_view price, std::string_view percentage);

// The price a run writes for a listed one: the rule when it is on, else the
// percentage when that is on, else the price as listed.
PriceResult writtenPrice(std::string_view listed, const PriceRule& rule, bool percentageOn,
                         std::string_view percentage);

}  // namespace fenlio::rules
