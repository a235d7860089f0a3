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

CredentialList LoadCredentialList(const Deployment& deployment) {
  CredentialList list;
  // The deployment's loader has checked the file; should it have gone since,
  // the https fetches below fail on the certificate and the list stays empty.
  useDeployment(deployment);
  long status = 0;
  const std::string body =
      ScriptedRequest(deployment.credential_base + "/logo319.xml", {}, {}, {}, nullptr, {}, 0, {}, {}, {}, &status);
  // An error page is no credential document, even when it parses as XML:
  // its elements would otherwise become pairs that fail every call.
  if (status < 200 || status > 299) return list;
  CredentialXml xml;
  if (!xml.load(body)) return list;
  const int count = xml.childCount();
  for (int i = 1; i <= count; ++i) {
    CredentialPair pair;
    pair.appKey = restoreRotated(xml.childAttribute(i, "appkey"), deployment.key_rotation, kKeyWidth);
    pair.appSecret = restoreRotated(xml.childAttribute(i, "appsecret"), deployment.secret_rotation, kSecretWidth);
    list.push_back(std::move(pair));
  }
  return list;
}

}  // namespace fenlio::web
