#include "web/fetch_error.h"

namespace fenlio::web {

std::string describe(const FetchError& error) {
  using Code = FetchError::Code;
  const auto withDetail = [&](std::string phrase) {
    if (!error.detail.empty()) phrase += "：" + error.detail;
    return phrase;
  };
  switch (error.code) {
    case Code::None:
      return {};
    case Code::BadAddress:
      return withDetail("地址无效");
    case Code::Network:
      return withDetail("连接失败");
    case Code::TimedOut:
      return error.limitSeconds > 0 ? "超时（" + std::to_string(error.limitSeconds) + " 秒）" : withDetail("超时");
    case Code::TooLarge:
      return "内容过大";
    case Code::Stopped:
      return "已停止";
    case Code::SinkFailed:
      return "写入失败";
  }
  return {};
}

}  // namespace fenlio::web
