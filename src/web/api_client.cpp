#include "web/api_client.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "base/md5.h"
#include "base/text.h"
#include "platform/process.h"

namespace fenlio::web {
namespace {

// The fields asked for, exactly as the copy engine expects them (repetitions
// and the closing blank included: they are part of the signed text).
const char kItemFields[] =
    "prop_img.url,prop_img.properties,item_img.url,desc,title,cid,price,num,post_fee,input_str,input_pids,"
    "seller_cids,props,input_pids,input_str,property_alias,sku,outer_id,approve_status,has_discount,has_invoice,"
    "has_warranty,has_showcase,valid_thru,list_time,modified,delist_time,postage_id,location,freight_payer,"
    "post_fee,express_fee,ems_fee,has_warranty,item_weight,item_size,features,food_security,wireless_desc ";

// The gateway checks the timestamp against its own clock, which runs on
// China time; so does this one, whatever the machine's zone.
ClockReading chinaClockNow() {
  const std::time_t now = std::time(nullptr) + 8 * 3600;
  return clockReadingOf(platform::utcTime(now));
}

std::string timestampText(const ClockReading& c) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", c.year, c.month, c.day, c.hour, c.minute, c.second);
  return buf;
}

// Every byte outside the unreserved set is escaped, so a value (an item id
// read from a page, say) can never add or change a parameter of the call.
std::string percentEncode(const std::string& gbk) {
  std::string out;
  out.reserve(gbk.size() * 3);
  for (const char c : gbk) {
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' || b == '_' ||
        b == '.' || b == '~') {
      out += c;
    } else {
      out += '%';
      out += text::hexUpper(std::string_view(&c, 1));
    }
  }
  return out;
}

}  // namespace

ApiClient::ApiClient(std::string gateway) : gateway_(std::move(gateway)), clock_(chinaClockNow) {}

void ApiClient::setClock(std::function<ClockReading()> clock) {
  clock_ = clock ? std::move(clock) : std::function<ClockReading()>(chinaClockNow);
}

std::string ApiClient::BuildItemRequestAddress(const std::string& itemId, const CredentialPair& pair) const {
  return BuildSignedAddress(pair.appKey, pair.appSecret, "", "xml", "md5", "taobao.item.get",
                            {{"fields", kItemFields}, {"num_iid", itemId}});
}

std::string ApiClient::BuildSignedAddress(const std::string& appKey, const std::string& appSecret,
                                          const std::string& session, const std::string& format,
                                          const std::string& signMethod, const std::string& method,
                                          std::vector<RequestParameter> businessParameters) const {
  if (appKey.empty() || appSecret.empty()) return {};
  std::vector<RequestParameter> params = std::move(businessParameters);
  params.emplace_back("app_key", appKey);
  params.emplace_back("format", format.empty() ? "xml" : format);
  params.emplace_back("sign_method", signMethod.empty() ? "md5" : signMethod);
  params.emplace_back("v", "2.0");
  params.emplace_back("method", method);
  params.emplace_back("session", session);
  params.emplace_back("timestamp", timestampText(clock_()));

  // std::string compares its bytes as unsigned values, a prefix first.
  std::stable_sort(params.begin(), params.end(),
                   [](const RequestParameter& a, const RequestParameter& b) { return a.first < b.first; });
  std::erase_if(params, [](const RequestParameter& p) { return p.first.empty() || p.second.empty(); });

  // Signed and sent in GBK, the gateway's code page.
  std::string signText = text::utf8ToGbk(appSecret);
  std::string query;
  for (const auto& [name, value] : params) {
    const std::string gbkName = text::utf8ToGbk(name);
    const std::string gbkValue = text::utf8ToGbk(value);
    signText += gbkName;
    signText += gbkValue;
    if (!query.empty()) query += '&';
    query += percentEncode(gbkName) + "=" + percentEncode(gbkValue);
  }
  signText += text::utf8ToGbk(appSecret);
  const std::string sign = md5HexUpper(signText);
  return gateway_ + "/router/rest?" + query + "&sign=" + sign;
}

}  // namespace fenlio::web
