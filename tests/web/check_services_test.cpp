// fenlio-cli check-services against the in-process simulator.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "base/text.h"
#include "sim/catalogue.h"
#include "support/program_run.h"
#include "support/seller_text.h"
#include "support/simfixture.h"
#include "support/test_system.h"
#include "web/fetcher.h"

namespace fenlio::web {
namespace {

// What one run of the tool left behind. A status of -1 stands for a run that did not exit by
// itself, for example one ended by a signal, so it equals none of the exit codes expected below.
struct CliRun {
  int status = -1;
  std::string out;
  std::string err;
};

class CheckServicesTest : public testing::SimFixture {
 protected:
  CliRun run(const std::string& args, const std::string& deployFile = {}) {
    const std::string out = temp().file("out.txt");
    const std::string err = temp().file("err.txt");
    const testing::ProgramRun run = testing::runProgramLine(
        "fenlio-cli", "--deploy '" + (deployFile.empty() ? this->deployFile() : deployFile) + "' check-services " + args,
        out, err);
    return CliRun{run.status, run.out, run.err};
  }

  // Every secret the service publishes, plain and as stored.
  void expectNoSecret(const CliRun& r) {
    for (int i = 0; i < 3; ++i) {
      const std::string secret = sim::simCredential(i).appSecret;
      for (const std::string& form : {secret, sim::rotateForStorage(secret, sim().options().secretRotation)}) {
        EXPECT_EQ(r.out.find(form), std::string::npos);
        EXPECT_EQ(r.err.find(form), std::string::npos);
      }
    }
  }
};

TEST_F(CheckServicesTest, AnItemComesBack) {
  const CliRun r = run("");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const std::string document = deployment().credential_base + "/logo319.xml";
  EXPECT_NE(r.out.find("凭据：2 对，取自 " + document + "\n"), std::string::npos) << r.out;
  const std::string addressAt = "请求地址：" + deployment().gateway + "/router/rest?app_key=";
  EXPECT_NE(r.out.find(addressAt + sim::simCredential(0).appKey), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("&num_iid=1000001&"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("&sign="), std::string::npos) << r.out;
  // The catalogue stores this item in GBK; the title is shown as UTF-8.
  const std::string title =
      text::gbkToUtf8(sliceBetween(sim::catalogueAnswer(sim(), "1000001"), "<title>", "</title>"));
  EXPECT_NE(r.out.find("宝贝：" + title + "\n"), std::string::npos) << r.out;
  // Chinese but for the names it quotes: the document, the signed address, the title.
  const std::size_t at = r.out.find(deployment().gateway + "/router/rest?");
  const std::string address = r.out.substr(at, r.out.find('\n', at) - at);
  EXPECT_EQ(testing::englishWordIn(r.out, {document, address, title}), "") << r.out;
  expectNoSecret(r);
}

TEST_F(CheckServicesTest, GatewayErrorsAndUnreachableServices) {
  CliRun r = run("--id 4242");
  EXPECT_EQ(r.status, 5) << r.out << r.err;
  // The gateway's own words in brackets, after its code.
  EXPECT_NE(r.out.find("网关返回错误 15（Remote service error"), std::string::npos) << r.out;
  expectNoSecret(r);

  r = run("--id 1000904");  // the gateway answers nothing for this one
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  EXPECT_NE(r.err.find("没有回答"), std::string::npos) << r.err;

  // An https gateway address at the simulator's plain port: said as no
  // secure connection, not as a certificate that failed.
  std::string deploy = testing::readFile(deployFile());
  const std::size_t gateway = deploy.find("gateway=http://");
  ASSERT_NE(gateway, std::string::npos) << deploy;
  deploy.insert(gateway + 12, "s");
  testing::writeFile(temp().file("https-gateway.ini"), deploy);
  r = run("", temp().file("https-gateway.ini"));
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  // OpenSSL's words tell a plain peer apart; Windows' own TLS (Schannel)
  // says only that the handshake failed, which is what the seller reads then.
  const bool tellsPlainPeers = std::string(curl_version_info(CURLVERSION_NOW)->ssl_version).rfind("Schannel", 0) != 0;
  EXPECT_NE(r.err.find(tellsPlainPeers ? "：连接失败：对方不是安全连接（https）（" : "：连接失败：安全连接没有建立（"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("证书"), std::string::npos) << r.err;

  sim().setPairCount(0);
  r = run("");
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  EXPECT_NE(r.out.find("凭据：0 对，取自 "), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("logo319.xml"), std::string::npos) << r.err;

  r = run("--bogus");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("--bogus"), std::string::npos) << r.err;
}

// The same simulator also serving https, with its test authority.
class CheckServicesOverHttps : public CheckServicesTest {
 protected:
  // Starts from the fixture's options, so that https is the one difference from the tests above.
  sim::SimOptions simOptions() const override {
    sim::SimOptions o = SimFixture::simOptions();
    o.https = true;
    return o;
  }
};

TEST_F(CheckServicesOverHttps, TrustedThroughTheDeploymentsAuthorityAndRefusedWithout) {
  const std::string trusting = temp().file("https.ini");
  testing::writeFile(trusting, sim().tlsDeployIni());
  CliRun r = run("", trusting);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("凭据：2 对，取自 "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("请求地址：https://gw.fenlio.localhost:" + std::to_string(sim().tlsPort()) + "/router/rest?"),
            std::string::npos)
      << r.out;

  // Without ca_file the simulator's certificate is not trusted: no
  // credentials, and no request reaches it. (Windows checks it against its
  // own roots then; wine's Schannel checks nothing there.)
  if (testing::underWine()) return;
  const int requests = sim().requestCount();
  const std::string plain = temp().file("untrusting.ini");
  std::string text = sim().tlsDeployIni();
  text.erase(text.find("ca_file="), text.find("\r\n", text.find("ca_file=")) + 2 - text.find("ca_file="));
  testing::writeFile(plain, text);
  r = run("", plain);
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  EXPECT_NE(r.out.find("凭据：0 对，取自 "), std::string::npos) << r.out;
  EXPECT_EQ(sim().requestCount(), requests);
}

}  // namespace
}  // namespace fenlio::web
