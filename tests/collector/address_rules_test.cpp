/*
 * Checks how a pasted shop address turns into the addresses of its listing pages. `shopHostOf` and
 * `schemeOf` take the address apart, and `categoryOf` sorts it into a list kind with a key.
 * `listingPageAddress` builds the address of one page from a mode and a job that holds the same
 * parts. The tables fix the exact text, including parameter order.
 */
#include "collector/address_rules.h"

#include <gtest/gtest.h>

namespace fenlio::collector {
namespace {

TEST(ShopHost, Table) {
  // The host runs from the scheme to the first "/" or "?", so a second scheme inside the query has
  // no effect.
  const std::pair<std::string, std::string> cases[] = {
      {"http://shop1.example.com/", "shop1.example.com"},
      {"http://shop1.example.com/index.htm?x=1", "shop1.example.com"},
      {"HTTP://Shop1.example.com/", "Shop1.example.com"},    // the marker folds; the host is kept as typed
      {"http:// shop1.example.com /", "shop1.example.com"},  // trimmed
      // A home page copied without its closing "/".
      {"http://shop1.example.com", "shop1.example.com"},
      {"https://shop1.example.com?spm=a1", "shop1.example.com"},
      {"shop1.example.com/", ""},                            // no scheme
      {"https://shop1.example.com/", "shop1.example.com"},
      {"https://shop1.example.com/?from=http://other/", "shop1.example.com"},
      {"http://shop1.example.com/?from=https://other/", "shop1.example.com"},
  };
  for (const auto& [address, host] : cases) EXPECT_EQ(shopHostOf(address), host) << address;
  EXPECT_EQ(schemeOf("https://a/"), "https://");
  EXPECT_EQ(schemeOf("HTTPS://a/"), "https://");
  EXPECT_EQ(schemeOf("http://a/"), "http://");
  EXPECT_EQ(schemeOf("a/"), "http://");
}

// The key depends on the kind: the scid value for 1, the category number for 2, the whole trimmed
// address for 3, and nothing for 0.
struct KindCase {
  std::string address;
  int kind;
  std::string key;
};

TEST(CategoryRules, Table) {
  // A value is taken only between its "&name=" and a following "&", yet the kind is set even when
  // that fails, so kind 1 or 2 can come with an empty key. When several rules match, the later one
  // wins: "&scid=9&categoryp=5" ends as kind 3.
  const KindCase cases[] = {
      {"http://s/search.htm?search=y&scid=123&viewType=grid", 1, "123"},
      {"http://s/search.htm?scid=123&viewType=grid", 1, ""},  // scid first: no "&scid="
      {"http://s/search.htm?search=y&scid=123", 1, ""},       // no "&" after the value
      {"http://s/search.htm?search=y&catId=77&x=1", 2, "77"},
      {"http://s/search.htm?search=y&catid=77&x=1", 0, ""},  // the tests are exact case
      {"http://s/category-4567.htm", 2, "4567"},
      {"http://s/category-4567.htm?search=y&scid=9&x", 2, "4567"},  // a later rule replaces an earlier one
      {"http://s/search.htm?search=y&scid=9&categoryp=5", 3, "http://s/search.htm?search=y&scid=9&categoryp=5"},
      {"  http://s/search.htm?searcy_type=item&s=0  ", 3, "http://s/search.htm?searcy_type=item&s=0"},
      {"http://s/search.htm?search=y&catId=&x", 2, ""},  // key empty
      {"http://s/index.htm", 0, ""},
  };
  for (const auto& c : cases) {
    const CategoryRule rule = categoryOf(c.address);
    EXPECT_EQ(rule.listKind, c.kind) << c.address;
    EXPECT_EQ(rule.categoryKey, c.key) << c.address;
  }
}

struct AddressCase {
  std::string mode;
  CrawlJobView job;
  int page;
  std::string expected;
};

TEST(ListingPageAddress, Table) {
  // The fields are scheme, host, list kind, category key and a number; that last 7 has no part in
  // the expected addresses.
  const CrawlJobView shop{"http://", "s.example", 0, "", 7};
  const CrawlJobView scid{"http://", "s.example", 1, "123", 7};
  const CrawlJobView cat{"https://", "s.example", 2, "77", 7};
  const CrawlJobView whole{"http://", "s.example", 3, "http://s.example/search.htm?categoryp=5", 7};
  const CrawlJobView none{"http://", "s.example", 0, "", 7};
  // Shop mode ignores the kind and key. List mode builds the query from the key for kinds 1 and 2,
  // and for kind 3 appends the page number and "#anchor" to the stored address. Other modes, and
  // kind 0 in list mode, give an empty address, which callers must be ready for.
  const AddressCase cases[] = {
      {"店铺", shop, 3, "http://s.example/search.htm?&pageNum=3"},
      {"店铺", scid, 1, "http://s.example/search.htm?&pageNum=1"},  // any kind in shop mode
      {"列表", scid, 2, "http://s.example/search.htm?&search=y&scid=123&viewType=grid&orderType=_hotsell&pageNum=2"},
      {"列表", cat, 10, "https://s.example/search.htm?&search=y&catId=77&viewType=grid&orderType=_hotsell&pageNum=10"},
      {"列表", whole, 4, "http://s.example/search.htm?categoryp=5&pageNum=4#anchor"},
      {"列表", none, 1, ""},  // kind 0 has no category address
      {"单品", shop, 1, ""},
      {"", shop, 1, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(listingPageAddress(c.mode, c.job, c.page), c.expected) << c.mode << " kind " << c.job.listKind;
  }
}

TEST(ItemAddress, OnTheMarketplaceHost) {
  // Only the item number is passed in, so the scheme, host, port and path all come from the
  // function's side.
  EXPECT_EQ(itemAddress("item.example:8931", "1000001"), "http://item.example:8931/item.htm?id=1000001");
}

}  // namespace
}  // namespace fenlio::collector
