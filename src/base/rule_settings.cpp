/*
 * Moves the price and word rules between an IniFile and RuleSettings as plain text. Lists lie
 * under the keys 1, 2, 3 and so on, and reading stops at the first gap, so writing numbers the
 * entries afresh and then clears the keys left over from a longer list.
 */
#include "base/rule_settings.h"

namespace fenlio {
namespace {

using namespace rule_keys;

std::vector<std::string> readWords(const IniFile& ini, const char* section) {
  std::vector<std::string> words;
  // The limit counts the words kept, not the keys looked at. Keys 1=a, 2= and 3=b give a and b;
  // writing them back stores b under 2 and removes 3.
  for (std::size_t i = 1; words.size() < kListReadLimit; ++i) {
    const auto word = ini.value(section, std::to_string(i));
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
  r.priceRuleOn = ini.read(kPriceSection, "on") == "真";
  r.tiers = ini.read(kPriceSection, "tiers");
  r.ending = ini.read(kPriceSection, "ending");
  // A key that is present but empty stays empty; priceNum is taken when the key is missing.
  r.decimals = ini.value(kPriceSection, "decimals").value_or(priceNum);
  r.minimum = ini.read(kPriceSection, "min");
  for (std::size_t i = 1; r.replacements.size() < kListReadLimit; ++i) {
    const std::string n = std::to_string(i);
    const auto from = ini.value(kReplaceSection, n);
    const auto to = ini.value(kReplaceSection, "to" + n);
    // An entry with a "to" key alone is skipped but does not end the list.
    if (!from && !to) break;
    if (from && !from->empty()) r.replacements.emplace_back(*from, to.value_or(""));
  }
  r.deletions = readWords(ini, kDeleteSection);
  r.banned = readWords(ini, kBannedSection);
  return r;
}

void writeRuleSettings(IniFile& ini, const RuleSettings& r) {
  ini.write(kPriceSection, "on", r.priceRuleOn ? "真" : "假");
  ini.write(kPriceSection, "tiers", r.tiers);
  ini.write(kPriceSection, "ending", r.ending);
  ini.write(kPriceSection, "decimals", r.decimals);
  ini.write(kPriceSection, "min", r.minimum);
  for (std::size_t i = 0; i < r.replacements.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    ini.write(kReplaceSection, n, r.replacements[i].first);
    ini.write(kReplaceSection, "to" + n, r.replacements[i].second);
  }
  // The words and their "to" texts are separate runs of keys, so each run is cleared by itself.
  removeFrom(ini, kReplaceSection, r.replacements.size() + 1);
  removeFrom(ini, kReplaceSection, r.replacements.size() + 1, "to");
  writeWords(ini, kDeleteSection, r.deletions);
  writeWords(ini, kBannedSection, r.banned);
}

}  // namespace fenlio
