#pragma once
// The open-platform credentials downloaded at start-up.
#include <string>
#include <vector>

#include "base/deployment.h"

namespace fenlio::web {

struct CredentialPair {
  std::string appKey;     // 8 characters
  std::string appSecret;  // 32 characters; never logged, shown or stored
};

// Pairs in document order; read-only once loaded.
using CredentialList = std::vector<CredentialPair>;

// Downloads credential_base + "/logo319.xml" and restores each pair with the
// deployment's rotation counts. Empty on any failure; the caller reports it.
CredentialList LoadCredentialList(const Deployment& deployment);

// Restores a stored text: its last (width - n) characters, then its first n.
std::string restoreRotated(const std::string& stored, int rotation, int width);

}  // namespace fenlio::web
