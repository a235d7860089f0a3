// The Windows build's https (Windows' own TLS, Schannel) against the Linux
// simulator's https listeners, which scripts/windows.sh starts beside the
// tests when the Linux build is there (the Windows simulator has none):
// FENLIO_TEST_HTTPS_PEERS="server=PORT,other-authority-server=PORT,...",
// each a listener with that certificate of sim/data/tls.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

#include "support/test_system.h"
#include "web/fetch_error.h"
#include "web/fetcher.h"
#include "web/http_layer.h"

namespace fenlio::web {
namespace {

const std::string kAuthority = FENLIO_SOURCE_DIR "/sim/data/tls/ca.pem";

std::map<std::string, std::string> peers() {
  std::map<std::string, std::string> ports;
  const char* given = std::getenv("FENLIO_TEST_HTTPS_PEERS");
  std::string list = given != nullptr ? given : "";
  for (std::size_t at = 0; at < list.size();) {
    const std::size_t end = std::min(list.find(',', at), list.size());
    const std::string entry = list.substr(at, end - at);
    if (const std::size_t eq = entry.find('='); eq != std::string::npos)
      ports[entry.substr(0, eq)] = entry.substr(eq + 1);
    at = end + 1;
  }
  return ports;
}

TEST(HttpsOnWindows, APeerIsAcceptedOnlyWithAValidCertificateOfATrustedAuthority) {
  const auto ports = peers();
  if (ports.empty()) GTEST_SKIP() << "no https listener given (scripts/windows.sh starts them beside a Linux build)";
  struct Case {
    const char* peer;  // its certificate in sim/data/tls
    bool trustFile;    // the test authority trusted as a deployment's ca_file
    bool accepted;
  };
  std::vector<Case> cases = {
      {"server", true, true},
      {"other-authority-server", true, false},
      {"wrong-host", true, false},
      {"expired", true, false},
  };
  // Without ca_file curl leaves the check to Schannel and Windows' own
  // roots, which do not hold the test authority; wine's Schannel accepts
  // that peer unchecked, so there the case proves nothing and is left out.
  if (!testing::underWine()) cases.push_back({"server", false, false});
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.peer) + (c.trustFile ? " with ca_file" : " without ca_file"));
    ASSERT_EQ(ports.count(c.peer), 1u);
    std::string error;
    ASSERT_TRUE(http::trustAuthorities(c.trustFile ? kAuthority : "", &error)) << error;
    FetchError why;
    const std::string body =
        getPage("https://cred.fenlio.localhost:" + ports.at(c.peer) + "/zorv_api/logo319.xml", 10, &why);
    if (c.accepted) {
      EXPECT_EQ(why.code, FetchError::Code::None) << describeInDetail(why);
      EXPECT_NE(body.find("<pair appkey="), std::string::npos) << body;
    } else {
      EXPECT_EQ(body, "");
      EXPECT_EQ(why.code, FetchError::Code::Network);
      EXPECT_EQ(why.cause, FetchError::Cause::Certificate) << describeInDetail(why);
    }
  }
  http::trustAuthorities("", nullptr);
}

}  // namespace
}  // namespace fenlio::web
