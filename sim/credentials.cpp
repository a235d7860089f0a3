// The vendor's credential service: the document of rotated key/secret pairs.
#include <algorithm>

#include "base/md5.h"
#include "sim/catalogue.h"

namespace fenlio::sim {

// Both halves depend on the index alone, so the published document and the gateway agree without
// sharing a table. Index 0 gives key 21460000 + 1373 = 21461373, and index 99 gives 21597300,
// still 8 digits.
SimCredential simCredential(int index) {
  SimCredential c;
  c.appKey = std::to_string(21460000 + 1373 * (index + 1));
  c.appSecret = md5HexLower("fenlio-sim secret " + std::to_string(index));
  return c;
}

int simCredentialIndex(const std::string& appKey) {
  for (int i = 0; i < kKnownCredentials; ++i) {
    if (simCredential(i).appKey == appKey) return i;
  }
  return -1;
}

// The rotation is clamped, not wrapped: 3 turns "21461373" into "37321461", while 0, a negative
// number or anything from the full length up gives the value back unchanged.
std::string rotateForStorage(const std::string& value, int rotation) {
  const std::size_t n = static_cast<std::size_t>(std::clamp(rotation, 0, static_cast<int>(value.size())));
  return value.substr(value.size() - n) + value.substr(0, value.size() - n);
}

std::string credentialDocument(int pairCount, int keyRotation, int secretRotation) {
  std::string doc = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<fenlio version=\"3.19\">\r\n";
  for (int i = 0; i < pairCount; ++i) {
    const SimCredential c = simCredential(i);
    doc += "  <pair appkey=\"" + rotateForStorage(c.appKey, keyRotation) + "\" appsecret=\"" +
           rotateForStorage(c.appSecret, secretRotation) + "\"/>\r\n";
  }
  doc += "</fenlio>\r\n";
  return doc;
}

void installCredentialService(Simulator& sim) {
  sim.route("GET", "cred", "/zorv_api/logo319\\.xml", [&sim](const httplib::Request&, httplib::Response& res) {
    res.set_content(credentialDocument(sim.pairCount(), sim.options().keyRotation, sim.options().secretRotation),
                    "text/xml; charset=utf-8");
    // The document is set before the fault is applied, because a false result has to discard it
    // and leave an empty body.
    if (!sim.applyFault(sim.fault(), res)) res.body.clear();
  });
}

}  // namespace fenlio::sim
