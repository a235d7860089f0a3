// https against the simulator's TLS listener and its test authority: what
// verifies, what fails (and is never tried again without verification), a
// handshake that stalls, kept connections and resumed sessions.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "platform/process.h"
#include "sim/rtt_relay.h"
#include "sim/simulator.h"
#include "support/fetch_ways.h"
#include "support/hangserver.h"
#include "support/test_system.h"
#include "web/credentials.h"
#include "web/fetcher.h"
#include "web/http_layer.h"
#include "web/scripted_request.h"

namespace fenlio::web {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Code = FetchError::Code;

const std::string kData = FENLIO_SOURCE_DIR "/sim/data";
const std::string kAuthority = kData + "/tls/ca.pem";
// Seconds a fetch may take where its limit is not what is tested: a refused
// handshake answers at once, but under a sanitizer on a busy machine a whole
// handshake was seen to take over 5 s.
constexpr int kAmpleLimit = 30;

using testing::secondsSince;

// OpenSSL's words tell a plain peer apart; Windows' own TLS (Schannel) says
// only that the handshake failed.
bool tellsPlainPeers() { return std::string(curl_version_info(CURLVERSION_NOW)->ssl_version).rfind("Schannel", 0) != 0; }

// An in-process simulator serving https with the given certificate (empty:
// its own, from the test authority), and the test authority trusted.
std::unique_ptr<sim::Simulator> httpsSimulator(const std::string& certFile = {}) {
  sim::SimOptions o;
  o.dataDir = kData;
  o.https = true;
  if (!certFile.empty()) {
    o.tlsCertFile = kData + "/tls/" + certFile;
    o.tlsKeyFile = kData + "/tls/server.key";
  }
  auto s = std::make_unique<sim::Simulator>(o);
  sim::installAll(*s);
  s->route("GET", "t", "/page",
           [](const httplib::Request&, httplib::Response& res) { res.set_content("secure page", "text/plain"); });
  s->route("GET", "t", "/slow", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(500ms);
    res.set_content("slow", "text/plain");
  });
  return s;
}

// Every fetch the program makes.
const testing::FetchWay kFetches[] = {
    {"fetchPage", testing::viaFetchPage},
    {"getPage", testing::viaGetPage},
    {"fetchPicture", testing::viaFetchPicture},
    {"streamPicture", testing::viaStreamPicture},
    {"ScriptedRequest", testing::viaScriptedRequest},
};

class Https : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ignoreBrokenPipe();
    std::string error;
    ASSERT_TRUE(http::trustAuthorities(kAuthority, &error)) << error;
  }
  void TearDown() override { http::trustAuthorities("", nullptr); }
};

TEST_F(Https, TheSimulatorVerifiesAgainstItsTestAuthority) {
  auto s = httpsSimulator();
  ASSERT_GT(s->start(0), 0);
  for (const testing::FetchWay& f : kFetches) {
    const auto [body, why] = f.run(s->tlsUrl("t", "/page"), kAmpleLimit);
    EXPECT_EQ(body, "secure page") << f.name << ": " << describe(why);
  }
  // The credential service over https, trusted through the deployment.
  Deployment d;
  d.credential_base = s->tlsUrl("cred", "/zorv_api");
  d.key_rotation = s->options().keyRotation;
  d.secret_rotation = s->options().secretRotation;
  d.ca_file = kAuthority;
  http::trustAuthorities("", nullptr);
  EXPECT_EQ(LoadCredentialList(d).size(), 2u);
}

TEST_F(Https, WithoutItsAuthorityTheSameServerIsRefused) {
  // Windows checks the peer against its own roots then, which do not hold
  // the test authority; wine's Schannel checks nothing there.
  if (testing::underWine()) GTEST_SKIP() << "wine's Schannel accepts any certificate when no ca_file is given";
  auto s = httpsSimulator();
  ASSERT_GT(s->start(0), 0);
  ASSERT_TRUE(http::trustAuthorities("", nullptr));
  FetchError why;
  EXPECT_EQ(getPage(s->tlsUrl("t", "/page"), kAmpleLimit, &why), "");
  EXPECT_EQ(why.code, Code::Network);
  EXPECT_NE(why.detail.find("certificate"), std::string::npos) << why.detail;
  // A deployment without ca_file: no credentials, and the log can say why.
  Deployment d;
  d.credential_base = s->tlsUrl("cred", "/zorv_api");
  const CredentialLoad load = loadCredentials(d);
  EXPECT_TRUE(load.pairs.empty());
  EXPECT_EQ(load.problem, CredentialLoad::Problem::Fetch);
  EXPECT_EQ(describe(load), "连接失败：安全连接失败，证书无法验证");
  EXPECT_EQ(s->requestCount(), 0);
}

TEST_F(Https, AnHttpsAddressAtAPlainPortIsSaidToBeNoSecureConnection) {
  auto s = httpsSimulator();
  ASSERT_GT(s->start(0), 0);
  std::string url = s->url("t", "/page");
  ASSERT_EQ(url.rfind("http://", 0), 0u) << url;
  url.insert(4, "s");
  for (const testing::FetchWay& f : kFetches) {
    const auto [body, why] = f.run(url, kAmpleLimit);
    EXPECT_EQ(body, "") << f.name;
    if (std::string(f.name) == "fetchPage") continue;  // tells no cause
    if (tellsPlainPeers()) {
      EXPECT_EQ(why.cause, FetchError::Cause::NotSecure) << f.name << ": " << why.detail;
      EXPECT_EQ(describe(why), "连接失败：对方不是安全连接（https）") << f.name;
    } else {
      EXPECT_EQ(why.cause, FetchError::Cause::Handshake) << f.name << ": " << why.detail;
      EXPECT_EQ(describe(why), "连接失败：安全连接没有建立") << f.name;
    }
    // Not a certificate failure, and the library's words only in the detail.
    EXPECT_EQ(describeInDetail(why), describe(why) + "（" + why.detail + "）") << f.name;
  }
}

TEST_F(Https, ABadCertificateFailsEveryFetchOnceAndNothingGoesOutWithoutVerification) {
  struct Case {
    const char* certificate;
    const char* what;
  };
  const Case cases[] = {
      {"wrong-host.pem", "made out to another host"},
      {"other-authority-server.pem", "issued by another authority"},
      {"expired.pem", "expired"},
      {"self-signed.pem", "self-signed"},
  };
  for (const Case& c : cases) {
    auto s = httpsSimulator(c.certificate);
    ASSERT_GT(s->start(0), 0) << c.what;
    // Counts the connections the client opens.
    sim::RttRelay counter(s->tlsPort(), 0ms);
    const int port = counter.start(0);
    ASSERT_GT(port, 0);
    const std::string url = "https://t.fenlio.localhost:" + std::to_string(port) + "/page";
    for (const testing::FetchWay& f : kFetches) {
      const auto start = Clock::now();
      const auto [body, why] = f.run(url, 2);
      EXPECT_EQ(body, "") << c.what << ", " << f.name;
      if (std::string(f.name) != "fetchPage") {  // the others tell why
        EXPECT_EQ(why.code, Code::Network) << c.what << ", " << f.name << ": " << describe(why);
        EXPECT_EQ(why.cause, FetchError::Cause::Certificate) << c.what << ", " << f.name << ": " << why.detail;
      }
      EXPECT_LT(secondsSince(start), 3.0) << c.what << ", " << f.name;
    }
    // One connection per call, none tried again without verification, and
    // no request ever reached the server.
    EXPECT_EQ(counter.connections(), 5) << c.what;
    EXPECT_EQ(s->requestCount(), 0) << c.what;
  }
}

TEST_F(Https, AStalledHandshakeIsGivenUpAtTheLimit) {
  testing::HangServer silent;
  FetchError why;
  const auto start = Clock::now();
  EXPECT_EQ(getPage("https://127.0.0.1:" + std::to_string(silent.port()) + "/", 1, &why), "");
  EXPECT_EQ(why.code, Code::TimedOut) << describe(why);
  EXPECT_LT(secondsSince(start), 2.0);
  EXPECT_TRUE(silent.waitForClosedByPeer(1, 2s));
}

TEST_F(Https, CallsKeepTheirConnectionAndANewOneResumesTheSession) {
  auto s = httpsSimulator();
  ASSERT_GT(s->start(0), 0);
  sim::RttRelay counter(s->tlsPort(), 0ms);
  const std::string at = "https://t.fenlio.localhost:" + std::to_string(counter.start(0));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(fetchPage(at + "/page"), "secure page");
  EXPECT_EQ(fetchPicture(at + "/page", kAmpleLimit), "secure page");
  EXPECT_EQ(counter.connections(), 1);
  EXPECT_EQ(s->tlsSessionsResumed(), 0);
  // A call stopped midway closes its connection; the next opens a new one
  // and resumes the session instead of a full handshake.
  const auto start = Clock::now();
  EXPECT_EQ(streamPicture(
                at + "/slow", 5, [](std::string_view) { return true; }, [&] { return secondsSince(start) < 0.2; })
                .code,
            Code::Stopped);
  EXPECT_EQ(fetchPage(at + "/page"), "secure page");
  EXPECT_EQ(counter.connections(), 2);
  // Wine's Schannel takes up no earlier session (Windows' own does; not
  // tried here).
  if (!testing::underWine()) {
    EXPECT_EQ(s->tlsSessionsResumed(), 1);
  }
}

}  // namespace
}  // namespace fenlio::web
