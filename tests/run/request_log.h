#pragma once
// What the simulator's request log says about a run.
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace fenlio::testing {

// The item ids of the gateway calls in `lines` from position `from` on, one
// per call.
inline std::multiset<std::string> gatewayItemIds(const std::vector<std::string>& lines, std::size_t from) {
  static const std::regex id("num_iid=([0-9]+)");
  std::multiset<std::string> ids;
  for (std::size_t i = from; i < lines.size(); ++i) {
    std::smatch m;
    if (lines[i].rfind("gw.", 0) == 0 && std::regex_search(lines[i], m, id)) ids.insert(m[1]);
  }
  return ids;
}

}  // namespace fenlio::testing
