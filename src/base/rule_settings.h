#pragma once
// The price and word rules as options.ini stores them: texts as typed, read
// and written beside the copy settings. What they mean, and whether they
// hold together, is src/rules' business.
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/inifile.h"

namespace fenlio {

struct RuleSettings {
  bool priceRuleOn = false;                                       // [PRICE_RULE] on: the tiers replace the percentage
  std::string tiers;                                              // "FROM-TO:*M+A;..."
  std::string ending;                                             // two digits, or empty
  std::string decimals;                                           // places when there is no ending, or empty
  std::string minimum;                                            // [PRICE_RULE] min
  std::vector<std::pair<std::string, std::string>> replacements;  // [WORD_REPLACE] i, toi
  std::vector<std::string> deletions;                             // [WORD_DELETE]
  std::vector<std::string> banned;                                // [WORD_BANNED]

  bool operator==(const RuleSettings&) const = default;
};

// Sections and keys, for messages that name them.
namespace rule_keys {
inline constexpr const char* kPriceSection = "PRICE_RULE";
inline constexpr const char* kReplaceSection = "WORD_REPLACE";
inline constexpr const char* kDeleteSection = "WORD_DELETE";
inline constexpr const char* kBannedSection = "WORD_BANNED";
}  // namespace rule_keys

// A list is read from key 1 on until a key is missing, and never past
// kListReadLimit entries, so a file holding more than any list may is still
// read quickly and can be refused. Entries with an empty word are skipped.
inline constexpr std::size_t kListReadLimit = 1001;

// `priceNum` stands in for [PRICE_RULE] decimals when a file has no such key
// yet: the places a seller typed beside the percentage carry over. Values
// are read whole, however long, so that the rules' checks can refuse one the
// file cannot keep rather than the run using it cut.
RuleSettings readRuleSettings(const IniFile& ini, const std::string& priceNum);
// A section and key of options.ini, for messages that name them.
struct IniKeyName {
  std::string section;
  std::string key;
};
// The first value the file could not read back whole, or nothing.
std::optional<IniKeyName> firstValueTooLong(const RuleSettings& rules);
// Writes the sections that hold something, or that the file already has
// (a file whose rules were never set keeps its bytes); list keys past the
// new end are removed, so a shortened list does not come back on the next
// load. `priceNum` is the [PR_INFO] price_num written beside them. Values
// must pass firstValueTooLong first: one that does not fit is not written.
void writeRuleSettings(IniFile& ini, const RuleSettings& rules, const std::string& priceNum);

}  // namespace fenlio
