#pragma once
// The messages of a log without their time texts (every collector message
// starts with two blanks; a time text holds none).
#include <string>
#include <vector>

#include "base/runlog.h"

namespace fenlio::testing {

inline std::vector<std::string> logMessages(const RunLog& log) {
  std::vector<std::string> out;
  for (const std::string& line : log.lines()) {
    const std::size_t at = line.find("  ");
    out.push_back(at == std::string::npos ? line : line.substr(at));
  }
  return out;
}

inline int countMessages(const RunLog& log, const std::string& message) {
  int n = 0;
  for (const std::string& m : logMessages(log)) n += m == message ? 1 : 0;
  return n;
}

inline int countStartingWith(const RunLog& log, const std::string& prefix) {
  int n = 0;
  for (const std::string& m : logMessages(log)) n += m.rfind(prefix, 0) == 0 ? 1 : 0;
  return n;
}

}  // namespace fenlio::testing
