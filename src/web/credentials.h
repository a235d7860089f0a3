#pragma once
// The open-platform credentials downloaded at start-up.
#include <string>
#include <vector>

#include "base/deployment.h"
#include "web/fetch_error.h"

namespace fenlio::web {

struct CredentialPair {
  std::string appKey;     // 8 characters
  std::string appSecret;  // 32 characters; never logged, shown or stored
};

// Pairs in document order; read-only once loaded.
using CredentialList = std::vector<CredentialPair>;

// Downloads credential_base + "/logo319.xml" and restores each pair with the
// deployment's rotation counts. Empty on any failure; the caller reports it.
// First applies the deployment to the web layer (useDeployment), so every
// later fetch trusts what it names.
CredentialList LoadCredentialList(const Deployment& deployment);

// The same, and why the list came out empty.
struct CredentialLoad {
  enum class Problem {
    None,
    Fetch,         // no whole answer: `fetch` says why
    Status,        // the service answered with a status other than 2xx (`fetch.status`)
    NotADocument,  // the answer is empty or no well-formed XML document
    NoPairs,       // the document's root has no child elements
  };
  CredentialList pairs;
  Problem problem = Problem::None;
  FetchError fetch;  // the download's cause and the answer's status
};
CredentialLoad loadCredentials(const Deployment& deployment);
// A short Chinese phrase for a log line, e.g. "连接失败：SSL certificate
// problem: ..." or "HTTP 404"; empty when pairs came.
std::string describe(const CredentialLoad& load);

// Applies a deployment's network settings to every later fetch: the
// certificate file it trusts for https besides the system's authorities
// (ca_file; none when empty). False, with `error` naming the file and the
// cause, when that file cannot be used; the trust then stays as it was.
bool useDeployment(const Deployment& deployment, std::string* error = nullptr);

// Restores a stored text: its last (width - n) characters, then its first n.
std::string restoreRotated(const std::string& stored, int rotation, int width);

}  // namespace fenlio::web
