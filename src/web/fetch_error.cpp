#include "web/fetch_error.h"

namespace fenlio::web {

namespace {

const char* causeText(FetchError::Cause cause) {
  using Cause = FetchError::Cause;
  switch (cause) {
    case Cause::HostNotFound:
      return "找不到服务器";
    case Cause::Refused:
      return "服务器拒绝连接";
    case Cause::ConnectionLost:
      return "连接中断";
    case Cause::NoAnswer:
      return "服务器没有回应";
    case Cause::Certificate:
      return "安全连接失败，证书无法验证";
    case Cause::NotSecure:
      return "对方不是安全连接（https）";
    case Cause::Handshake:
      return "安全连接没有建立";
    case Cause::BadFormat:
      return "地址格式不对";
    case Cause::OtherScheme:
      return "不是 http 或 https 地址";
    case Cause::Other:
      break;
  }
  return nullptr;
}

}  // namespace

namespace {

std::string described(const FetchError& error, bool withDetail) {
  using Code = FetchError::Code;
  const auto withCause = [&](std::string phrase) {
    if (const char* cause = causeText(error.cause)) phrase += std::string("：") + cause;
    if (withDetail && !error.detail.empty()) phrase += "（" + error.detail + "）";
    return phrase;
  };
  switch (error.code) {
    case Code::None:
      return {};
    case Code::BadAddress:
      return withCause("地址无效");
    case Code::Network:
      return withCause("连接失败");
    case Code::TimedOut:
      return error.limitSeconds > 0 ? "超时（" + std::to_string(error.limitSeconds) + " 秒）" : withCause("超时");
    case Code::TooLarge:
      return "内容过大";
    case Code::Stopped:
      return "已停止";
    case Code::SinkFailed:
      return "写入失败";
  }
  return {};
}

}  // namespace

std::string describe(const FetchError& error) { return described(error, false); }

std::string describeInDetail(const FetchError& error) { return described(error, true); }

}  // namespace fenlio::web
