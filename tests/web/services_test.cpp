// The simulated credential service and gateway, reached through the web layer.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "sim/catalogue.h"
#include "support/simfixture.h"
#include "web/api_client.h"
#include "web/credentials.h"
#include "web/fetcher.h"
#include "platform/process.h"

namespace fenlio::web {
namespace {

using namespace std::chrono_literals;

// Shared helpers for tests that go through the simulator's deployment. pair() takes a credential
// straight from the simulator, so gateway tests need not load the credential list first. call()
// returns the raw answer body, which is why refusals are recognised by their XML and a timeout by
// an empty string.
class ServicesTest : public testing::SimFixture {
 protected:
  ApiClient client() const { return ApiClient(deployment().gateway); }
  std::string call(const std::string& address, int timeoutSeconds = 10) {
    return fetchPage(address, "", "", "", nullptr, "", timeoutSeconds);
  }
  CredentialPair pair(int index) const {
    const auto c = sim::simCredential(index);
    return {c.appKey, c.appSecret};
  }
};

std::string between(const std::string& text, const std::string& open, const std::string& close) {
  return sliceBetween(text, open, close);
}

// Zero pairs must give an empty list rather than a placeholder entry. The size is asserted before
// the loop because list[i] would read past the end of a shorter list.
TEST_F(ServicesTest, CredentialListKeepsTheDocumentsPairsInOrder) {
  for (int n : {0, 1, 3}) {
    sim().setPairCount(n);
    const CredentialList list = LoadCredentialList(deployment());
    ASSERT_EQ(static_cast<int>(list.size()), n);
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(list[i].appKey, sim::simCredential(i).appKey);
      EXPECT_EQ(list[i].appSecret, sim::simCredential(i).appSecret);
      EXPECT_EQ(list[i].appKey.size(), 8u);
      EXPECT_EQ(list[i].appSecret.size(), 32u);
    }
  }
}

TEST_F(ServicesTest, ALongCredentialDocumentLoadsWhole) {
  sim().setPairCount(50000);
  const CredentialList list = LoadCredentialList(deployment());
  // The count and the last pair together show that nothing was cut off: a document read only in
  // part would lose entries from the end.
  ASSERT_EQ(list.size(), 50000u);
  EXPECT_EQ(list.back().appKey, sim::simCredential(49999).appKey);
  EXPECT_EQ(list.back().appSecret, sim::simCredential(49999).appSecret);
}

// Both entry points are run against the same fault: loadCredentials reports the reason, while
// LoadCredentialList shows the failure just as an empty list. An HTTP error is told apart from a
// body that does not parse, and a well-formed document without pairs is a third outcome.
TEST_F(ServicesTest, CredentialListIsEmptyWhenTheServiceFailsAndSaysWhy) {
  using Problem = CredentialLoad::Problem;
  struct Case {
    sim::Fault fault;
    Problem problem;
    const char* phrase;  // how describe() begins
  };
  const Case cases[] = {
      {sim::Fault::Error500, Problem::Status, "HTTP 500"},
      {sim::Fault::Empty, Problem::NotADocument, "不是 XML 文档"},
      {sim::Fault::Malformed, Problem::NotADocument, "不是 XML 文档"},
      {sim::Fault::Truncated, Problem::NotADocument, "不是 XML 文档"},
  };
  for (const Case& c : cases) {
    sim().setFault(c.fault);
    const CredentialLoad load = loadCredentials(deployment());
    EXPECT_TRUE(load.pairs.empty()) << c.phrase;
    EXPECT_TRUE(LoadCredentialList(deployment()).empty()) << c.phrase;
    EXPECT_EQ(load.problem, c.problem) << c.phrase;
    // rfind with position 0 can match only at the start, so this is a prefix test; describe() may
    // add detail after the phrase.
    EXPECT_EQ(describe(load).rfind(c.phrase, 0), 0u) << describe(load);
  }
  // The last fault of the loop is still set and would hide the pair count, so it is cleared before
  // NoPairs and None are checked.
  sim().setFault(sim::Fault::None);
  sim().setPairCount(0);
  EXPECT_EQ(loadCredentials(deployment()).problem, Problem::NoPairs);
  sim().setPairCount(2);
  EXPECT_EQ(loadCredentials(deployment()).problem, Problem::None);
  // A copy is changed so that the fixture's deployment keeps its working address. Port 1 on the
  // loopback address stands for a service that cannot be reached, which must be reported as Fetch
  // and not as a bad document.
  Deployment elsewhere = deployment();
  elsewhere.credential_base = "http://127.0.0.1:1/zorv_api";
  const CredentialLoad load = loadCredentials(elsewhere);
  EXPECT_TRUE(load.pairs.empty());
  EXPECT_EQ(load.problem, Problem::Fetch);
  EXPECT_EQ(describe(load).rfind("连接失败：", 0), 0u) << describe(load);
}

// Documents of other shapes, served in place of the service's own.
TEST(CredentialDocuments, ShapesOfTheDocument) {
  platform::ignoreBrokenPipe();
  struct Case {
    const char* body;
    std::vector<CredentialPair> expected;
    int status = 200;
  };
  // Rotation 3 for keys and 11 for secrets, as the deployment says.
  const std::vector<Case> cases = {
      {"<r><p appkey=\"67812345\" appsecret=\"56789abcdef0123456789abcdef01234\"/></r>",
       {{"12345678", "0123456789abcdef0123456789abcdef"}}},
      {"<r><p appkey=\"67812345\"/><p appsecret=\"x\"/><p/></r>", {{"12345678", ""}, {"", "xx"}, {"", ""}}},
      {"<r><p appkey=\"AB\" appsecret=\"0123456789abcdef\"/></r>", {{"ABAB", "0123456789abcdef0123456789a"}}},
      {"<r></r>", {}},
      {"not a document", {}},
      {"", {}},
      // An error page that happens to parse as XML is still no document.
      {"<html><body class=\"e\">Not Found</body></html>", {}, 404},
  };
  for (const auto& c : cases) {
    sim::SimOptions o;
    o.dataDir = FENLIO_SOURCE_DIR "/sim/data";
    sim::Simulator server(o);
    const std::string body = c.body;
    const int status = c.status;
    server.route("GET", "cred", "/zorv_api/logo319\\.xml", [&](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(body, "text/xml");
    });
    ASSERT_GT(server.start(0), 0);
    Deployment d;
    d.credential_base = server.url("cred", "/zorv_api");
    d.key_rotation = 3;
    d.secret_rotation = 11;
    const CredentialList list = LoadCredentialList(d);
    ASSERT_EQ(list.size(), c.expected.size()) << c.body;
    for (std::size_t i = 0; i < list.size(); ++i) {
      EXPECT_EQ(list[i].appKey, c.expected[i].appKey) << c.body;
      EXPECT_EQ(list[i].appSecret, c.expected[i].appSecret) << c.body;
    }
    server.stop();
  }
}

// The answer must equal the stored catalogue text byte for byte, so the fetch may not convert GBK
// to UTF-8. The encoding declaration checked at the end has to survive for a later parser to read
// the bytes correctly.
TEST_F(ServicesTest, SignedCallsBringBackTheCatalogueAsStored) {
  const CredentialList list = LoadCredentialList(deployment());
  ASSERT_FALSE(list.empty());
  for (const char* id : {"1000001", "1000002"}) {  // one stored as GBK, one as UTF-8
    const std::string body = call(client().BuildItemRequestAddress(id, list.front()));
    EXPECT_EQ(body, sim::catalogueAnswer(sim(), id));
    EXPECT_NE(body.find("<item_get_response>"), std::string::npos);
    EXPECT_EQ(body.find("{{SIM}}"), std::string::npos);
  }
  EXPECT_NE(call(client().BuildItemRequestAddress("1000001", list.front())).find("encoding=\"GBK\""),
            std::string::npos);
}

// The cases depart from an address that the gateway accepts, and the code in the answer tells
// which check refused it. A wrong secret and a lower-case signature share code 25, while an
// unknown key gives 29.
TEST_F(ServicesTest, GatewayRefusesWhatThePlatformRefuses) {
  const ApiClient c = client();
  ApiClient stale(deployment().gateway);
  stale.setClock([] { return ClockReading{2014, 2, 8, 9, 5, 3, 0}; });
  const std::string good = c.BuildItemRequestAddress("1000001", pair(0));
  std::string lowerSign = good;
  // Starts just past the six characters of "&sign=" and runs to the end of the address, so
  // anything that followed the signature would be lowered too. The cast to unsigned char is needed
  // because tolower is undefined for negative values.
  for (std::size_t i = lowerSign.find("&sign=") + 6; i < lowerSign.size(); ++i) {
    lowerSign[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(lowerSign[i])));
  }
  struct Case {
    const char* what;
    std::string address;
    const char* code;
  };
  // The id carrying parameters gets 15, the same code as an unknown item: the text after the
  // ampersand must stay part of the id and not select item 1000002. An empty id is a different
  // refusal, 40.
  const std::vector<Case> cases = {
      {"signature in lower case", lowerSign, "25"},
      {"wrong secret", c.BuildItemRequestAddress("1000001", {pair(0).appKey, pair(1).appSecret}), "25"},
      {"unknown key", c.BuildItemRequestAddress("1000001", {"99999999", pair(0).appSecret}), "29"},
      {"old timestamp", stale.BuildItemRequestAddress("1000001", pair(0)), "31"},
      {"other method",
       c.BuildSignedAddress(pair(0).appKey, pair(0).appSecret, "", "xml", "md5", "taobao.item.update",
                            {{"num_iid", "1000001"}}),
       "22"},
      {"unknown item", c.BuildItemRequestAddress("4242", pair(0)), "15"},
      {"id carrying parameters", c.BuildItemRequestAddress("1000001&num_iid=1000002", pair(0)), "15"},
      {"no id", c.BuildItemRequestAddress("", pair(0)), "40"},
  };
  for (const auto& k : cases) {
    const std::string body = call(k.address);
    EXPECT_NE(body.find("<error_response>"), std::string::npos) << k.what << ": " << body;
    EXPECT_EQ(between(body, "<code>", "</code>"), k.code) << k.what << ": " << body;
    EXPECT_FALSE(between(body, "<msg>", "</msg>").empty()) << k.what;
  }
  // Fetched last, the unaltered address still succeeds, so the refusals above come from what was
  // changed in them.
  EXPECT_NE(call(good).find("<item_get_response>"), std::string::npos);
}

// The first half limits one key and shows that another key still gets the same item, then that
// lifting the limit restores the first. The second half needs no limit set: that item is refused
// for pair 0 and answered for pair 1, so a caller can get it by moving on to another pair.
TEST_F(ServicesTest, CallLimitsPerKeyAndForTheFirstPairItem) {
  const ApiClient c = client();
  sim::setKeyCallLimited(sim(), pair(1).appKey, true);
  EXPECT_EQ(between(call(c.BuildItemRequestAddress("1000003", pair(1))), "<code>", "</code>"), "7");
  EXPECT_NE(call(c.BuildItemRequestAddress("1000003", pair(0))).find("<item_get_response>"), std::string::npos);
  sim::setKeyCallLimited(sim(), pair(1).appKey, false);
  EXPECT_NE(call(c.BuildItemRequestAddress("1000003", pair(1))).find("<item_get_response>"), std::string::npos);

  EXPECT_EQ(between(call(c.BuildItemRequestAddress(sim::kFirstPairLimitedItemId, pair(0))), "<code>", "</code>"), "7");
  EXPECT_NE(call(c.BuildItemRequestAddress(sim::kFirstPairLimitedItemId, pair(1))).find("<item_get_response>"),
            std::string::npos);
}

TEST_F(ServicesTest, FaultModesOfTheGateway) {
  const ApiClient c = client();
  auto answerOf = [&](const std::string& id, int timeoutSeconds = 10) {
    return call(c.BuildItemRequestAddress(id, pair(0)), timeoutSeconds);
  };
  EXPECT_NE(answerOf("1000901").find("500 Internal Server Error"), std::string::npos);
  // Half is an integer division, so an answer of odd length is cut one byte short of the
  // rounded-up middle.
  EXPECT_EQ(answerOf("1000902"),
            sim::catalogueAnswer(sim(), "1000902").substr(0, sim::catalogueAnswer(sim(), "1000902").size() / 2));
  EXPECT_EQ(answerOf("1000903").find("</item_get_response>"), std::string::npos);
  EXPECT_EQ(answerOf("1000904"), "");

  auto start = std::chrono::steady_clock::now();
  EXPECT_NE(answerOf("1000905").find("<item_get_response>"), std::string::npos);
  // The answer arrives whole but late. The default limit of ten seconds leaves room for the delay,
  // and the lower bound proves there was one.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1400ms);

  start = std::chrono::steady_clock::now();
  // With a limit of one second the call gives up and returns an empty string; the upper bound
  // leaves slack for a loaded machine.
  EXPECT_EQ(answerOf("1000906", 1), "");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);

  // A test may clear a preset fault, or set one for every answer.
  sim().setItemFault("1000904", sim::Fault::None);
  EXPECT_NE(answerOf("1000904").find("<item_get_response>"), std::string::npos);
  // Item 1000001 is answered normally elsewhere in these tests, so the 500 here comes from the
  // fault set for the whole simulator.
  sim().setFault(sim::Fault::Error500);
  EXPECT_NE(answerOf("1000001").find("500 Internal Server Error"), std::string::npos);
}

}  // namespace
}  // namespace fenlio::web
