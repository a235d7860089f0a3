#include "web/credentials.h"

#include "web/credential_xml.h"
#include "web/http_layer.h"
#include "web/scripted_request.h"

namespace fenlio::web {
namespace {
constexpr int kKeyWidth = 8;
constexpr int kSecretWidth = 32;
}  // namespace

std::string restoreRotated(const std::string& stored, int rotation, int width) {
  // Counts outside the text take what there is, so no stored text fails.
  const auto clamp = [&](long long n) {
    return static_cast<std::size_t>(n < 0 ? 0 : (n > static_cast<long long>(stored.size()) ? stored.size() : n));
  };
  const std::size_t tail = clamp(static_cast<long long>(width) - rotation);
  const std::size_t head = clamp(rotation);
  return stored.substr(stored.size() - tail) + stored.substr(0, head);
}

bool useDeployment(const Deployment& deployment, std::string* error) {
  return http::trustAuthorities(deployment.ca_file, error);
}

CredentialList LoadCredentialList(const Deployment& deployment) { return loadCredentials(deployment).pairs; }

CredentialLoad loadCredentials(const Deployment& deployment) {
  using Problem = CredentialLoad::Problem;
  CredentialLoad load;
  // The deployment's loader has checked the file; should it have gone since,
  // the https fetch below fails on the certificate and says so.
  useDeployment(deployment);
  const std::string body =
      ScriptedRequest(deployment.credential_base + "/logo319.xml", {}, {}, {}, nullptr, {}, 0, {}, {}, {}, &load.fetch);
  if (load.fetch.failed()) {
    load.problem = Problem::Fetch;
    return load;
  }
  // An error page is no credential document, even when it parses as XML:
  // its elements would otherwise become pairs that fail every call.
  if (load.fetch.status < 200 || load.fetch.status > 299) {
    load.problem = Problem::Status;
    return load;
  }
  CredentialXml xml;
  if (!xml.load(body)) {
    load.problem = Problem::NotADocument;
    return load;
  }
  const int count = xml.childCount();
  if (count == 0) load.problem = Problem::NoPairs;
  for (int i = 1; i <= count; ++i) {
    CredentialPair pair;
    pair.appKey = restoreRotated(xml.childAttribute(i, "appkey"), deployment.key_rotation, kKeyWidth);
    pair.appSecret = restoreRotated(xml.childAttribute(i, "appsecret"), deployment.secret_rotation, kSecretWidth);
    load.pairs.push_back(std::move(pair));
  }
  return load;
}

std::string describe(const CredentialLoad& load) {
  using Problem = CredentialLoad::Problem;
  switch (load.problem) {
    case Problem::None:
      return {};
    case Problem::Fetch:
      return describe(load.fetch);
    case Problem::Status:
      return "HTTP " + std::to_string(load.fetch.status);
    case Problem::NotADocument:
      return "不是 XML 文档";
    case Problem::NoPairs:
      return "文档中没有密钥";
  }
  return {};
}

}  // namespace fenlio::web
