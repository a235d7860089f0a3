#include "rules/word_rules.h"

#include "base/md5.h"
#include "base/text.h"
#include "rules/value_length.h"

namespace fenlio::rules {
namespace {

std::optional<std::string> wordFault(const std::string& word) {
  if (word.find_first_of("\r\n") != std::string::npos) return "含有换行";
  if (word.find("=>") != std::string::npos) return "含有“=>”";
  std::string lost;
  text::utf8ToGbk(word, &lost);
  if (!lost.empty()) return "含有无法保存的字符“" + lost + "”";
  if (auto fault = tooLongFault(word)) return fault;
  return std::nullopt;
}

void checkCount(std::size_t count, Field field, const char* what, std::vector<Problem>& problems) {
  // The problem points at the first entry beyond the limit. From kListReadLimit on, the message
  // says "more than" instead of giving an exact count.
  if (count > kMaxListEntries) {
    problems.push_back(
        {field, static_cast<int>(kMaxListEntries + 1),
         std::string(what) + "最多 " + std::to_string(kMaxListEntries) + " 条，现在有 " +
             (count >= kListReadLimit ? "超过 " + std::to_string(kListReadLimit - 1) : std::to_string(count)) + " 条"});
  }
}

// The line names its list: a seller reads it away from the list's box too.
const char* listName(Field field) {
  return field == Field::Replacements ? "替换词" : field == Field::Deletions ? "删除词" : "屏蔽词";
}

void checkWord(const std::string& word, Field field, std::size_t index, std::vector<Problem>& problems) {
  if (auto fault = wordFault(word)) {
    const int entry = static_cast<int>(index + 1);
    problems.push_back({field, entry,
                        listName(field) + ("第 " + std::to_string(entry) + " 条“" + shownStart(word) + "”" + *fault)});
  }
}

}  // namespace

WordRules WordRules::parse(const RuleSettings& s, std::vector<Problem>& problems) {
  WordRules w;
  checkCount(s.replacements.size(), Field::Replacements, listName(Field::Replacements), problems);
  checkCount(s.deletions.size(), Field::Deletions, listName(Field::Deletions), problems);
  checkCount(s.banned.size(), Field::Banned, listName(Field::Banned), problems);
  for (std::size_t i = 0; i < s.replacements.size(); ++i) {
    const auto& [from, to] = s.replacements[i];
    const std::size_t before = problems.size();
    checkWord(from, Field::Replacements, i, problems);
    if (problems.size() == before) checkWord(to, Field::Replacements, i, problems);
    if (!from.empty()) w.edits_.emplace_back(from, to);
  }
  for (std::size_t i = 0; i < s.deletions.size(); ++i) {
    checkWord(s.deletions[i], Field::Deletions, i, problems);
    if (!s.deletions[i].empty()) w.edits_.emplace_back(s.deletions[i], "");
  }
  for (std::size_t i = 0; i < s.banned.size(); ++i) {
    checkWord(s.banned[i], Field::Banned, i, problems);
    if (!s.banned[i].empty()) w.banned_.push_back(s.banned[i]);
  }
  return w;
}

std::string WordRules::apply(std::string text) const {
  // Each edit sees the result of those before it: a=>b followed by b=>c turns "a" into "c".
  // Deletions come last and also remove words a replacement brought in.
  for (const auto& [from, to] : edits_) text = text::replaceAll(text, from, to);
  return text;
}

std::optional<std::string> WordRules::bannedIn(std::string_view text) const {
  for (const std::string& word : banned_) {
    if (text.find(word) != std::string_view::npos) return word;
  }
  return std::nullopt;
}

std::string WordRules::fingerprint() const {
  if (empty()) return {};
  std::string all;
  for (const auto& [from, to] : edits_)
    all += std::to_string(from.size()) + ":" + from + std::to_string(to.size()) + ":" + to;
  all += "|";
  for (const std::string& word : banned_) all += std::to_string(word.size()) + ":" + word;
  return "替换与删除 " + std::to_string(edits_.size()) + " 条，屏蔽词 " + std::to_string(banned_.size()) + " 个（" +
         md5HexLower(all).substr(0, 8) + "）";
}

}  // namespace fenlio::rules
