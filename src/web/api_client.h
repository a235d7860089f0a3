#pragma once
// Signed taobao.item.get addresses for the open-platform REST gateway.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/timetext.h"
#include "web/credentials.h"

namespace fenlio::web {

using RequestParameter = std::pair<std::string, std::string>;

class ApiClient {
 public:
  // `gateway` is the scheme and host from the deployment settings.
  explicit ApiClient(std::string gateway);

  // Empty when the pair's key or secret is empty.
  std::string BuildItemRequestAddress(const std::string& itemId, const CredentialPair& pair) const;
  std::string BuildSignedAddress(const std::string& appKey, const std::string& appSecret, const std::string& session,
                                 const std::string& format, const std::string& signMethod, const std::string& method,
                                 std::vector<RequestParameter> businessParameters) const;

  // For tests: the clock reading used for the timestamp (default: now, in UTC+8).
  void setClock(std::function<ClockReading()> clock);

 private:
  std::string gateway_;
  std::function<ClockReading()> clock_;
};

}  // namespace fenlio::web
