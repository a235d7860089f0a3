#pragma once
// The four listing page layouts and the item rows read from a page's grid.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace fenlio::collector {

// The part of a page that holds the item grid: from the first "排序" (the
// start of the text when there is none) up to the first "到第" after it;
// empty when no "到第" follows.
std::string_view gridPart(std::string_view pageText);

struct ListedItem {
  std::string name;
  std::string price;
  std::string id;
};

struct PageExtraction {
  std::string layout;             // "普通", "旺铺", "店铺街", "新天猫"; empty when none matched
  std::vector<ListedItem> items;  // in link order; links without an id are left out
  std::string failure;            // why the search gave up; the page then yields no items
};

// The eight patterns, compiled once. Each crawl thread keeps its own.
class ListingMatcher {
 public:
  ListingMatcher();
  ~ListingMatcher();
  ListingMatcher(const ListingMatcher&) = delete;
  ListingMatcher& operator=(const ListingMatcher&) = delete;

  // Tries the layouts in order on the grid part and reads the items of the
  // first whose link pattern matches. Never throws.
  PageExtraction extract(std::string_view grid) const;

  // Every match of one pattern, each as its groups 1..n (for tests that
  // compare the guarded search with a plain one). `pattern` counts the
  // layouts' link patterns 0..3, then their price patterns 4..7.
  std::vector<std::vector<std::string>> findAll(int pattern, std::string_view text) const;
  // The same with a plain search over the whole text.
  std::vector<std::vector<std::string>> findAllPlain(int pattern, std::string_view text) const;

  static constexpr int kPatterns = 8;

 private:
  struct Compiled;
  std::unique_ptr<Compiled> compiled_;
};

// The pattern texts, as the layouts' table gives them (for benchmarks that
// run the same pattern through another engine).
std::string linkPatternText(int layout);
std::string layoutName(int layout);

}  // namespace fenlio::collector
