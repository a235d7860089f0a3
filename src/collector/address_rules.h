#pragma once
// The rules that turn an entered address into a shop host and a category,
// and a crawl job into listing page addresses.
#include <string>
#include <string_view>

#include "collector/crawl_job.h"

namespace fenlio::collector {

// The scheme marker of an address: "https://" when that occurs before any
// "http://" (letters without regard to case), else "http://". Browsers hand
// out https addresses today; they follow the same rules as http ones.
std::string schemeOf(std::string_view address);

// The host between the scheme and the next "/", "?" or "#" (or the end),
// trimmed; empty when the address has no scheme.
std::string shopHostOf(std::string_view address);

struct CategoryRule {
  int listKind = 0;
  std::string categoryKey;
};

// Tests the address for "scid=", "catId=", "category-" and "searcy_type" /
// "categoryp" (exact case), a later rule replacing what an earlier set.
CategoryRule categoryOf(std::string_view address);

// The address of listing page `page` for the input mode, or empty when none
// can be formed (any mode but "店铺" and "列表", or a list kind it does not know).
std::string listingPageAddress(std::string_view inputMode, const CrawlJobView& job, int page);

// The marketplace item page of an id.
std::string itemAddress(std::string_view itemHost, std::string_view id);

}  // namespace fenlio::collector
