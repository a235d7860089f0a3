#pragma once
// Why a fetch gave no (whole) body: a code the callers decide on, the HTTP
// status when one arrived, and libcurl's own words for the log.
#include <string>

namespace fenlio::web {

// Why a fetch gave no (whole) body.
struct FetchError {
  enum class Code { None, BadAddress, Network, TimedOut, TooLarge, Stopped, SinkFailed };
  // The common causes a user can act on, said in Chinese before libcurl's
  // own words.
  enum class Cause {
    Other,
    HostNotFound,
    Refused,
    ConnectionLost,
    NoAnswer,
    Certificate,  // the peer's certificate could not be verified
    NotSecure,    // an https address whose peer does not speak TLS (a plain http port)
    Handshake,    // TLS spoken, but no secure connection came of it
    BadFormat,
    OtherScheme,
  };
  Code code = Code::None;
  long status = 0;       // the final response's HTTP status, when one arrived (also when Code is None)
  std::string detail;    // libcurl's own error text where there is one
  int limitSeconds = 0;  // TimedOut at the caller's limit: that limit; 0 when a shorter inner limit struck
  Cause cause = Cause::Other;
  bool failed() const { return code != Code::None; }
};

// A short Chinese phrase naming the cause, e.g. "超时（90 秒）",
// "连接失败：找不到服务器", "地址无效", "内容过大", "已停止", "写入失败"; empty
// when nothing failed. What a user reads; the HTTP status is appended by
// callers when they want it.
std::string describe(const FetchError& error);
// The same with libcurl's own words after it in brackets, for the log's
// detail: "连接失败：找不到服务器（Could not resolve host: x）".
std::string describeInDetail(const FetchError& error);

}  // namespace fenlio::web
