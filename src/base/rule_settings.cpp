#include "base/rule_settings.h"

namespace fenlio {
namespace {

using namespace rule_keys;

std::vector<std::string> readWords(const IniFile& ini, const char* section) {
  std::vector<std::string> words;
  for (std::size_t i = 1; words.size() < kListReadLimit; ++i) {
    const auto word = ini.wholeValue(section, std::to_string(i));
    if (!word) break;
    if (!word->empty()) words.push_back(*word);
  }
  return words;
}

void removeFrom(IniFile& ini, const char* section, std::size_t first, const char* prefix = "") {
  for (std::size_t i = first; ini.remove(section, prefix + std::to_string(i)); ++i) {
  }
}

void writeWords(IniFile& ini, const char* section, const std::vector<std::string>& words) {
  for (std::size_t i = 0; i < words.size(); ++i) ini.write(section, std::to_string(i + 1), words[i]);
  removeFrom(ini, section, words.size() + 1);
}

}  // namespace

RuleSettings readRuleSettings(const IniFile& ini, const std::string& priceNum) {
  RuleSettings r;
  // Whole, not cut at the reader's limit: the rules' checks refuse a value
  // too long to keep instead of the run using it cut.
  const auto read = [&ini](const char* key) { return ini.wholeValue(kPriceSection, key).value_or(""); };
  r.priceRuleOn = read("on") == "真";
  r.tiers = read("tiers");
  r.ending = read("ending");
  r.decimals = ini.wholeValue(kPriceSection, "decimals").value_or(priceNum);
  r.minimum = read("min");
  for (std::size_t i = 1; r.replacements.size() < kListReadLimit; ++i) {
    const std::string n = std::to_string(i);
    const auto from = ini.wholeValue(kReplaceSection, n);
    const auto to = ini.wholeValue(kReplaceSection, "to" + n);
    if (!from && !to) break;
    if (from && !from->empty()) r.replacements.emplace_back(*from, to.value_or(""));
  }
  r.deletions = readWords(ini, kDeleteSection);
  r.banned = readWords(ini, kBannedSection);
  return r;
}

std::optional<IniKeyName> firstValueTooLong(const RuleSettings& r) {
  for (const auto& [key, value] : {std::pair{"tiers", &r.tiers}, {"ending", &r.ending}, {"decimals", &r.decimals},
                                   {"min", &r.minimum}}) {
    if (!IniFile::fits(*value)) return IniKeyName{kPriceSection, key};
  }
  for (std::size_t i = 0; i < r.replacements.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    if (!IniFile::fits(r.replacements[i].first)) return IniKeyName{kReplaceSection, n};
    if (!IniFile::fits(r.replacements[i].second)) return IniKeyName{kReplaceSection, "to" + n};
  }
  for (const auto& [section, words] : {std::pair{kDeleteSection, &r.deletions}, {kBannedSection, &r.banned}}) {
    for (std::size_t i = 0; i < words->size(); ++i) {
      if (!IniFile::fits((*words)[i])) return IniKeyName{section, std::to_string(i + 1)};
    }
  }
  return std::nullopt;
}

void writeRuleSettings(IniFile& ini, const RuleSettings& r, const std::string& priceNum) {
  // A file that never had a price rule keeps without one until a rule is
  // set: the places beside the percentage stand in for its decimals.
  const bool priceRuleSet = r.priceRuleOn || !r.tiers.empty() || !r.ending.empty() || !r.minimum.empty() ||
                            r.decimals != priceNum;
  if (priceRuleSet || ini.hasSection(kPriceSection)) {
    ini.write(kPriceSection, "on", r.priceRuleOn ? "真" : "假");
    ini.write(kPriceSection, "tiers", r.tiers);
    ini.write(kPriceSection, "ending", r.ending);
    ini.write(kPriceSection, "decimals", r.decimals);
    ini.write(kPriceSection, "min", r.minimum);
  }
  for (std::size_t i = 0; i < r.replacements.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    ini.write(kReplaceSection, n, r.replacements[i].first);
    ini.write(kReplaceSection, "to" + n, r.replacements[i].second);
  }
  removeFrom(ini, kReplaceSection, r.replacements.size() + 1);
  removeFrom(ini, kReplaceSection, r.replacements.size() + 1, "to");
  writeWords(ini, kDeleteSection, r.deletions);
  writeWords(ini, kBannedSection, r.banned);
}

}  // namespace fenlio
