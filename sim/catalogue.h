#pragma once
// What the simulated credential service and gateway share: the fixed
// credential pairs, the item catalogue and the gateway's switches for tests.
#include <map>
#include <string>

#include "sim/simulator.h"

namespace fenlio::sim {

struct SimCredential {
  std::string appKey;     // 8 digits
  std::string appSecret;  // 32 lower-case hex digits
};

// The pairs are fixed: the credential document publishes the first
// pairCount of them, and the gateway knows the first kKnownCredentials.
constexpr int kKnownCredentials = 100;
SimCredential simCredential(int index);             // index from 0
int simCredentialIndex(const std::string& appKey);  // -1 when unknown

// The stored form of a value: its last `rotation` characters, then the rest.
std::string rotateForStorage(const std::string& value, int rotation);

// The credential document for the first `pairCount` pairs.
std::string credentialDocument(int pairCount, int keyRotation, int secretRotation);

// The catalogue answer of an item as the gateway sends it ("{{SIM}}"
// expanded, bytes otherwise as stored); empty when the item is unknown.
std::string catalogueAnswer(const Simulator& sim, const std::string& itemId);

// The gateway's own signature of a parameter set (sorted, secret at both
// ends, MD5 in upper-case hex), computed over the decoded values.
std::string gatewaySignature(const std::multimap<std::string, std::string>& params, const std::string& secret);

// Makes every call signed with `appKey` answer "App Call Limited".
void setKeyCallLimited(Simulator& sim, const std::string& appKey, bool limited);
// Makes every call signed with `appKey` answer an error that has nothing to
// do with the allowance (code 11, the application may not call the method).
void setKeyFailing(Simulator& sim, const std::string& appKey, bool failing);

// Catalogue items with a preset fault (a test may override with setItemFault):
//   1000901 HTTP 500, 1000902 truncated, 1000903 malformed, 1000904 empty
//   body, 1000905 latency (1.5 s unless a latency is configured), 1000906
//   hang; 1000907 answers "App Call Limited" to the first pair only.
constexpr char kDefaultItemId[] = "1000001";
constexpr char kFirstPairLimitedItemId[] = "1000907";

}  // namespace fenlio::sim
