#pragma once
// A seller's word lists: replacements applied in order, words deleted, and
// banned words that keep an item out of the package.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/rule_settings.h"
#include "rules/rule_problem.h"

namespace fenlio::rules {

inline constexpr std::size_t kMaxListEntries = 500;

class WordRules {
 public:
  // Checks the three lists; every fault goes to `problems`. A word may not
  // hold CR, LF or "=>" (the page's "旧词=>新词" lines could not show it)
  // nor a character options.ini (GBK) cannot store.
  static WordRules parse(const RuleSettings& settings, std::vector<Problem>& problems);

  bool empty() const { return edits_.empty() && banned_.empty(); }
  // The replacements in order, then each deleted word paired with "".
  const std::vector<std::pair<std::string, std::string>>& edits() const { return edits_; }
  // `text` with the edits applied.
  std::string apply(std::string text) const;
  // The first banned word (in list order) that `text` holds.
  std::optional<std::string> bannedIn(std::string_view text) const;
  std::string fingerprint() const;  // empty when there are no words

 private:
  std::vector<std::pair<std::string, std::string>> edits_;
  std::vector<std::string> banned_;
};

}  // namespace fenlio::rules
