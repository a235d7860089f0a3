#include "collector/listing_patterns.h"

#include <boost/regex.hpp>
#include <locale>

#include "base/text.h"
#include "collector/find_text.h"

namespace fenlio::collector {

namespace {

constexpr std::size_t npos = std::string_view::npos;

// In the pattern texts "\n" is a real line feed, and "\\s" the regular
// expression class of white space.
const char* const kLinkPatterns[4] = {
    "<a target=\"_blank\" href=\"(.*?)\" class=\"permalink\" style=\"\">\n(.*?)\n\\s*</a>",
    "<a class=\"item-name\" href=\".*?id=(.*?)\" target=\"_blank\">(.*?)</a>",
    "<a title=\"(.*?)\"  href=\".*?id=(.*?)\" target=\"_blank\">",
    "<a class=\"item-name\" .*? href=\".*?id=(.*?)\" target=\"_blank\">(.*?)</a>",
};
const char* const kPricePatterns[4] = {
    "&yen;</s><strong>(.*?)</strong>\n",
    "<span class=\"c-price\">(.*?)</span>",
    "<strong>(.*?) 元</strong>",
    "<span class=\"c-price\">(.*?)</span>",
};
const char* const kLayoutNames[4] = {"普通", "旺铺", "店铺街", "新天猫"};

// Every pattern is a chain of fixed pieces with lazy "any text" between
// them, so a match can start at an occurrence of the first piece only when
// the other pieces follow it in order. The chains below mirror the patterns
// (letters in lower case); they let a search stop before the engine would
// try, start by start, occurrences that can never complete, which makes a
// page full of unclosed links cost quadratic time.
struct Piece {
  std::string text;
  // "\n", white space, then `text`: the piece starts at the line feed.
  bool afterLineAndBlanks = false;
};
using Chain = std::vector<Piece>;

const Chain& chainOf(int pattern) {
  static const std::vector<Chain> chains = {
      {{"<a target=\"_blank\" href=\""}, {"\" class=\"permalink\" style=\"\">\n"}, {"</a>", true}},
      {{"<a class=\"item-name\" href=\""}, {"id="}, {"\" target=\"_blank\">"}, {"</a>"}},
      {{"<a title=\""}, {"\"  href=\""}, {"id="}, {"\" target=\"_blank\">"}},
      {{"<a class=\"item-name\" "}, {" href=\""}, {"id="}, {"\" target=\"_blank\">"}, {"</a>"}},
      {{"&yen;</s><strong>"}, {"</strong>\n"}},
      {{"<span class=\"c-price\">"}, {"</span>"}},
      {{"<strong>"}, {" 元</strong>"}},
      {{"<span class=\"c-price\">"}, {"</span>"}},
  };
  return chains[static_cast<std::size_t>(pattern)];
}

// The class "\s" of the engine in the classic locale.
bool isRegexBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Start of the last occurrence of `needle` that ends at or before `limit`.
std::size_t lastBefore(std::string_view hay, std::string_view needle, std::size_t limit) {
  if (needle.size() > limit) return npos;
  const char first = needle.front();
  std::size_t at = limit - needle.size() + 1;
  while (at > 0) {
    --at;
    if (hay[at] == first && hay.compare(at, needle.size(), needle) == 0) return at;
  }
  return npos;
}

// Start of the last occurrence of a piece that ends at or before `limit`.
std::size_t lastPiece(std::string_view lowered, const Piece& piece, std::size_t limit) {
  if (!piece.afterLineAndBlanks) return lastBefore(lowered, piece.text, limit);
  std::size_t end = limit;
  for (;;) {
    const std::size_t close = lastBefore(lowered, piece.text, end);
    if (close == npos) return npos;
    // The latest line feed of the white space right before it.
    for (std::size_t i = close; i > 0 && isRegexBlank(lowered[i - 1]); --i) {
      if (lowered[i - 1] == '\n') return i - 1;
    }
    if (close == 0) return npos;
    end = close + piece.text.size() - 1;
  }
}

// The last place where a match can start, or npos when none can.
std::size_t lastPossibleStart(std::string_view lowered, const Chain& chain) {
  std::size_t limit = lowered.size();
  for (auto piece = chain.rbegin(); piece != chain.rend(); ++piece) {
    limit = lastPiece(lowered, *piece, limit);
    if (limit == npos) return npos;
  }
  return limit;
}

using Groups = std::vector<std::string>;

Groups groupsOf(const boost::cmatch& m) {
  Groups groups;
  for (std::size_t g = 1; g < m.size(); ++g) groups.push_back(m[g].str());
  return groups;
}

}  // namespace

struct ListingMatcher::Compiled {
  boost::regex patterns[kPatterns];

  Compiled() {
    for (int i = 0; i < kPatterns; ++i) {
      // The classic locale: letters fold as ASCII and "\s" is the ASCII
      // white space, whatever locale the process runs in.
      patterns[i].imbue(std::locale::classic());
      patterns[i].assign(i < 4 ? kLinkPatterns[i] : kPricePatterns[i - 4], boost::regex::perl | boost::regex::icase);
    }
  }

  // Every non-overlapping match from left to right; may throw when the
  // engine gives up.
  std::vector<Groups> search(int pattern, std::string_view text, std::string_view lowered) const {
    std::vector<Groups> found;
    const std::size_t lastStart = lastPossibleStart(lowered, chainOf(pattern));
    if (lastStart == npos) return found;
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    std::size_t pos = 0;
    boost::cmatch m;
    while (pos <= lastStart) {
      const auto flags = pos > 0 ? boost::match_prev_avail : boost::match_default;
      if (!boost::regex_search(begin + pos, end, m, patterns[pattern], flags)) break;
      found.push_back(groupsOf(m));
      const auto next = static_cast<std::size_t>(m[0].second - begin);
      pos = next > pos ? next : pos + 1;
    }
    return found;
  }
};

ListingMatcher::ListingMatcher() : compiled_(std::make_unique<Compiled>()) {}
ListingMatcher::~ListingMatcher() = default;

std::vector<std::vector<std::string>> ListingMatcher::findAll(int pattern, std::string_view text) const {
  return compiled_->search(pattern, text, text::toLowerAscii(text));
}

std::vector<std::vector<std::string>> ListingMatcher::findAllPlain(int pattern, std::string_view text) const {
  std::vector<Groups> found;
  boost::cregex_iterator it(text.data(), text.data() + text.size(), compiled_->patterns[pattern]);
  for (; it != boost::cregex_iterator(); ++it) found.push_back(groupsOf(*it));
  return found;
}

PageExtraction ListingMatcher::extract(std::string_view grid) const {
  PageExtraction out;
  try {
    const std::string lowered = text::toLowerAscii(grid);
    for (int layout = 0; layout < 4; ++layout) {
      const std::vector<Groups> links = compiled_->search(layout, grid, lowered);
      if (links.empty()) continue;
      const std::vector<Groups> prices = compiled_->search(4 + layout, grid, lowered);
      out.layout = kLayoutNames[layout];
      for (std::size_t k = 0; k < links.size(); ++k) {
        const Groups& g = links[k];
        ListedItem item;
        switch (layout) {
          case 0:
            item.id = findBetween(g[0], "id=", "&");
            item.name = g[1];
            break;
          case 1:
            item.id = g[0];
            item.name = g[1];
            break;
          case 2:
            item.id = g[1];
            item.name = g[0];
            break;
          default:
            item.id = findBetween(g[0], "", "&");
            item.name = g[1];
            break;
        }
        if (item.id.empty()) continue;
        if (k < prices.size()) item.price = prices[k][0];
        out.items.push_back(std::move(item));
      }
      return out;
    }
  } catch (const std::exception& e) {
    // A page the engine cannot finish (its complexity bound, or memory)
    // gives no rows rather than ending the program.
    out = PageExtraction{};
    out.failure = e.what();
  }
  return out;
}

std::string_view gridPart(std::string_view pageText) {
  std::size_t start = pageText.find("排序");
  if (start == npos) start = 0;
  const std::size_t end = pageText.find("到第", start);
  if (end == npos) return {};
  return pageText.substr(start, end - start);
}

std::string linkPatternText(int layout) { return kLinkPatterns[layout]; }
std::string layoutName(int layout) { return kLayoutNames[layout]; }

}  // namespace fenlio::collector
