/*
 * Text rules, without any network access, that take an entered address apart into scheme, host and
 * category and put listing and item addresses together. The first three results end up in a crawl
 * job, from which listingPageAddress makes one address per page number. Nothing is kept between
 * calls, and input that fits no rule gives an empty string or list kind 0 instead of an error.
 */
#include "collector/address_rules.h"

#include "base/text.h"
#include "collector/find_text.h"

namespace fenlio::collector {

std::string schemeOf(std::string_view address) {
  const std::size_t plain = text::findNoCase(address, "http://");
  const std::size_t secure = text::findNoCase(address, "https://");
  // The earlier marker wins, so an http address that carries an https one in its query stays http.
  if (secure != std::string_view::npos && (plain == std::string_view::npos || secure < plain)) return "https://";
  return "http://";
}

std::string shopHostOf(std::string_view address) {
  const std::string scheme = schemeOf(address);
  const std::size_t mark = text::findNoCase(address, scheme);
  if (mark == std::string_view::npos) return {};
  std::string_view rest = address.substr(mark + scheme.size());
  // A shop's home page is often copied without its closing "/": the host
  // then ends with the address, or where a query or fragment begins.
  rest = rest.substr(0, rest.find_first_of("/?#"));
  return text::trimBlanks(rest);
}

CategoryRule categoryOf(std::string_view address) {
  CategoryRule rule;
  if (address.find("scid=") != std::string_view::npos) {
    rule = {1, text::trimBlanks(findBetween(address, "&scid=", "&"))};
  }
  if (address.find("catId=") != std::string_view::npos) {
    rule = {2, text::trimBlanks(findBetween(address, "&catId=", "&"))};
  }
  if (address.find("category-") != std::string_view::npos) {
    rule = {2, text::trimBlanks(findBetween(address, "category-", "."))};
  }
  if (address.find("searcy_type") != std::string_view::npos || address.find("categoryp") != std::string_view::npos) {
    // Kind 3 keeps the whole address as its key, since listingPageAddress only appends to it: key
    // K and page 2 give K&pageNum=2#anchor.
    rule = {3, text::trimBlanks(address)};
  }
  return rule;
}

std::string listingPageAddress(std::string_view inputMode, const CrawlJobView& job, int page) {
  const std::string p = std::to_string(page);
  if (inputMode == "店铺") return job.scheme + job.shopHost + "/search.htm?&pageNum=" + p;
  if (inputMode != "列表") return {};
  switch (job.listKind) {
    case 1:
      return job.scheme + job.shopHost + "/search.htm?&search=y&scid=" + job.categoryKey +
             "&viewType=grid&orderType=_hotsell&pageNum=" + p;
    case 2:
      return job.scheme + job.shopHost + "/search.htm?&search=y&catId=" + job.categoryKey +
             "&viewType=grid&orderType=_hotsell&pageNum=" + p;
    case 3:
      return job.categoryKey + "&pageNum=" + p + "#anchor";
    default:
      return {};
  }
}

std::string itemAddress(std::string_view itemHost, std::string_view id) {
  return "http://" + std::string(itemHost) + "/item.htm?id=" + std::string(id);
}

}  // namespace fenlio::collector
