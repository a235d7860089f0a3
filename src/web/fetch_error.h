#pragma once
// Why a fetch gave no (whole) body: a code the callers decide on, the HTTP
// status when one arrived, and libcurl's own words for the log.
#include <string>

namespace fenlio::web {

// Why a fetch gave no (whole) body.
struct FetchError {
  enum class Code { None, BadAddress, Network, TimedOut, TooLarge, Stopped, SinkFailed };
  Code code = Code::None;
  long status = 0;       // the final response's HTTP status, when one arrived (also when Code is None)
  std::string detail;    // libcurl's own error text where there is one
  int limitSeconds = 0;  // TimedOut at the caller's limit: that limit; 0 when a shorter inner limit struck
  bool failed() const { return code != Code::None; }
};

// A short Chinese phrase naming the cause for log lines, e.g. "超时（90 秒）",
// "连接失败：Couldn't connect to server", "地址无效", "内容过大", "已停止",
// "写入失败"; empty when nothing failed. The HTTP status is appended by
// callers when they want it.
std::string describe(const FetchError& error);

}  // namespace fenlio::web
