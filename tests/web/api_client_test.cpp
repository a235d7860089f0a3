#include "web/api_client.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <vector>

#include "platform/process.h"
#include "support/test_system.h"

namespace fenlio::web {
namespace {

// The text is signed as it stands, so its repeated names (post_fee, input_str, input_pids,
// has_warranty) and the last blank must stay; tidying the list would change each digest.
const char kFields[] =
    "prop_img.url,prop_img.properties,item_img.url,desc,title,cid,price,num,post_fee,input_str,input_pids,"
    "seller_cids,props,input_pids,input_str,property_alias,sku,outer_id,approve_status,has_discount,has_invoice,"
    "has_warranty,has_showcase,valid_thru,list_time,modified,delist_time,postage_id,location,freight_payer,"
    "post_fee,express_fee,ems_fee,has_warranty,item_weight,item_size,features,food_security,wireless_desc ";

const CredentialPair kPair{"12345678", "0123456789abcdef0123456789abcdef"};

// Single-digit month, day, hour, minute and second, so the expected 2014-02-08 09:05:03 also
// proves the padding with zeros.
ClockReading feb8() { return ClockReading{2014, 2, 8, 9, 5, 3, 0}; }

ApiClient fixedClient() {
  ApiClient c("http://gw.example");
  c.setClock(feb8);
  return c;
}

std::string unescape(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // "%2C" becomes a comma, and an escape cut short at the end is kept as it is. A plus sign is
    // not turned into a blank, so a client that sent blanks as "+" would fail the comparisons.
    if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The query's parameters in order, values unescaped.
std::vector<std::pair<std::string, std::string>> queryOf(const std::string& address) {
  std::vector<std::pair<std::string, std::string>> out;
  std::string q = address.substr(address.find('?') + 1);
  std::size_t at = 0;
  while (at <= q.size()) {
    std::size_t amp = q.find('&', at);
    if (amp == std::string::npos) amp = q.size();
    // The split comes before the unescaping, so an escaped "&" inside a value does not start a new
    // parameter.
    const std::string item = q.substr(at, amp - at);
    const std::size_t eq = item.find('=');
    out.emplace_back(unescape(item.substr(0, eq)), unescape(item.substr(eq + 1)));
    at = amp + 1;
  }
  return out;
}

std::string param(const std::string& address, const std::string& name) {
  for (const auto& [n, v] : queryOf(address)) {
    if (n == name) return v;
  }
  // Differs from an empty value, so a parameter that is missing can be told from one sent empty.
  return "<absent>";
}

TEST(ApiClient, FieldListIsTheFixedTextWithItsClosingBlank) {
  ASSERT_EQ(std::string(kFields).size(), 411u);
  EXPECT_EQ(param(fixedClient().BuildItemRequestAddress("1", kPair), "fields"), kFields);
}

// The digests below were worked out outside the program:
//   printf '%s' "$SECRET""app_key12345678fields$FIELDS""formatxml...v2.0$SECRET" | iconv -t GBK | md5sum
TEST(ApiClient, SignedAddressMatchesTheHandWorkedVector) {
  const std::string address = fixedClient().BuildItemRequestAddress("1000001", kPair);
  EXPECT_EQ(address,
            "http://gw.example/router/rest?app_key=12345678&fields="
            "prop_img.url%2Cprop_img.properties%2Citem_img.url%2Cdesc%2Ctitle%2Ccid%2Cprice%2Cnum%2Cpost_fee%2C"
            "input_str%2Cinput_pids%2Cseller_cids%2Cprops%2Cinput_pids%2Cinput_str%2Cproperty_alias%2Csku%2C"
            "outer_id%2Capprove_status%2Chas_discount%2Chas_invoice%2Chas_warranty%2Chas_showcase%2Cvalid_thru%2C"
            "list_time%2Cmodified%2Cdelist_time%2Cpostage_id%2Clocation%2Cfreight_payer%2Cpost_fee%2C"
            "express_fee%2Cems_fee%2Chas_warranty%2Citem_weight%2Citem_size%2Cfeatures%2Cfood_security%2C"
            "wireless_desc%20&format=xml&method=taobao.item.get&num_iid=1000001&sign_method=md5"
            "&timestamp=2014-02-08%2009%3A05%3A03&v=2.0&sign=137E4EFE25275924159B04B4F24EC51A");
}

TEST(ApiClient, ParameterOrderAndDroppedEmptyValues) {
  const ApiClient c = fixedClient();
  std::vector<std::string> names;
  for (const auto& [n, v] : queryOf(c.BuildItemRequestAddress("1000001", kPair))) names.push_back(n);
  // The names are in alphabetical order, except for sign, which is added last.
  EXPECT_EQ(names, (std::vector<std::string>{"app_key", "fields", "format", "method", "num_iid", "sign_method",
                                             "timestamp", "v", "sign"}));

  const std::string noId = c.BuildItemRequestAddress("", kPair);
  // An empty id is left out altogether, not sent as "num_iid=", and the digest is that of the
  // shorter list.
  EXPECT_EQ(noId.find("num_iid"), std::string::npos);
  EXPECT_EQ(param(noId, "sign"), "A4F88BEB13EDB252D37FE1BC94017DBF");
  EXPECT_EQ(noId.find("session"), std::string::npos);
}

TEST(ApiClient, EmptyKeyOrSecretGivesNoAddress) {
  const ApiClient c = fixedClient();
  EXPECT_EQ(c.BuildItemRequestAddress("1", {"", kPair.appSecret}), "");
  EXPECT_EQ(c.BuildItemRequestAddress("1", {kPair.appKey, ""}), "");
  EXPECT_EQ(c.BuildSignedAddress("", "", "", "xml", "md5", "taobao.item.get", {}), "");
}

TEST(ApiClient, SignatureFollowsEveryInputAndTheSecond) {
  const ApiClient c = fixedClient();
  const std::string base = param(c.BuildItemRequestAddress("1000001", kPair), "sign");
  EXPECT_EQ(param(c.BuildItemRequestAddress("1000001", kPair), "sign"), base);  // same second, same address

  ApiClient later("http://gw.example");
  // One second later than feb8(), which is enough to change the signature.
  later.setClock([] { return ClockReading{2014, 2, 8, 9, 5, 4, 0}; });
  const std::vector<std::string> others = {
      param(c.BuildItemRequestAddress("1000002", kPair), "sign"),
      param(c.BuildItemRequestAddress("1000001", {"12345679", kPair.appSecret}), "sign"),
      param(c.BuildItemRequestAddress("1000001", {kPair.appKey, "1123456789abcdef0123456789abcdef"}), "sign"),
      param(later.BuildItemRequestAddress("1000001", kPair), "sign"),
  };
  for (const auto& s : others) {
    EXPECT_NE(s, base);
    // An MD5 digest has 16 bytes, so 32 hexadecimal digits, here in capitals.
    EXPECT_EQ(s.size(), 32u);
    EXPECT_EQ(s.find_first_not_of("0123456789ABCDEF"), std::string::npos) << s;
  }
}

TEST(ApiClient, IdFromAPageCannotAddParameters) {
  const std::string address = fixedClient().BuildItemRequestAddress("1&num_iid=2&sign=X", kPair);
  const auto query = queryOf(address);
  int ids = 0;
  // Adds 1 for each parameter of that name. Were the "&" in the id sent unescaped, the count would
  // be 2.
  for (const auto& [n, v] : query) ids += n == "num_iid";
  EXPECT_EQ(ids, 1);
  EXPECT_EQ(param(address, "num_iid"), "1&num_iid=2&sign=X");
  EXPECT_EQ(query.back().first, "sign");
}

TEST(ApiClient, SignsAndSendsGbkBytes) {
  // "宝贝" in UTF-8 inside the program; B1A6 B1B4 in GBK.
  const std::string address = fixedClient().BuildItemRequestAddress("\xE5\xAE\x9D\xE8\xB4\x9D", kPair);
  // Two bytes per character show GBK; UTF-8 would give three. The digest below is likewise that of
  // the GBK bytes.
  EXPECT_NE(address.find("&num_iid=%B1%A6%B1%B4&"), std::string::npos) << address;
  EXPECT_EQ(param(address, "sign"), "415CAEAAD56807EFE11819CE77B17B9F");
}

TEST(ApiClient, TimestampRunsOnChinaTimeWhateverTheMachineZone) {
  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  for (const char* zone : {"America/New_York", "Asia/Shanghai", "UTC"}) {
    testing::setEnvironment("TZ", zone);
    tzset();
    const std::time_t before = std::time(nullptr);
    const std::string stamp = param(ApiClient("http://gw").BuildItemRequestAddress("1", kPair), "timestamp");
    const std::time_t after = std::time(nullptr);
    std::tm tm{};
    ASSERT_EQ(std::sscanf(stamp.c_str(), "%d-%d-%d %d:%d:%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                          &tm.tm_min, &tm.tm_sec),
              6)
        << stamp;
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    const std::time_t asUtc = platform::utcSeconds(tm) - 8 * 3600;
    EXPECT_GE(asUtc, before) << zone << " " << stamp;
    EXPECT_LE(asUtc, after) << zone << " " << stamp;
  }
  if (old)
    testing::setEnvironment("TZ", saved);
  else
    testing::setEnvironment("TZ", std::nullopt);
  tzset();
}

}  // namespace
}  // namespace fenlio::web
