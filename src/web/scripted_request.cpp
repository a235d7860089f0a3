#include "web/scripted_request.h"

#include "base/text.h"
#include "web/fetcher.h"
#include "web/http_layer.h"

namespace fenlio::web {
namespace {

constexpr int kDefaultPhaseSeconds = 15;
constexpr int kPhases = 4;  // resolve, connect, send, receive

const char kAcceptTypes[] =
    "image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/x-shockwave-flash, "
    "application/vnd.ms-excel, application/vnd.ms-powerpoint, application/msword, */*";

}  // namespace

void appendSetCookies(const std::string& headerBlock, std::string& store) {
  if (headerBlock.find("Set-Cookie") == std::string::npos) return;
  for (const std::string& line : text::splitAll(headerBlock, "\r\n")) {
    if (line.find("Set-Cookie") == std::string::npos) continue;
    if (sliceBetween(line, "=", ";").empty()) continue;
    if (!store.empty()) store += "; ";
    store += text::trimBlanks(sliceBetween(line, "Set-Cookie:", ";"));
  }
}

std::string ScriptedRequest(const std::string& address, const std::string& method, const std::string& body,
                            const std::string& cookie, std::string* cookieStore, const std::string& proxy,
                            int timeoutSeconds, const std::string& proxyUser, const std::string& proxyPassword,
                            const std::string& referringPage, FetchError* why) {
  const int phase = timeoutSeconds > 0 ? timeoutSeconds : kDefaultPhaseSeconds;

  http::Request r;
  r.url = address;
  r.method = method.empty() ? "GET" : method;
  // A GET or HEAD carries no body.
  r.sendBody = !body.empty() && !text::equalsNoCase(r.method, "GET") && !text::equalsNoCase(r.method, "HEAD");
  r.body = body;
  // Each call stands alone: no shared cookies go out or are kept.
  r.cookieEngine = false;
  if (!proxy.empty()) {
    r.proxy = proxy;
    if (!proxyUser.empty()) {
      r.proxyUser = proxyUser;
      r.proxyPassword = proxyPassword;
    }
  }
  r.headers = {
      "Referer: " +
          (referringPage.empty() ? http::requestAddress(address).value_or(http::wireUrl(address)) : referringPage),
      std::string("Accept: ") + kAcceptTypes,
      "Accept-Language: zh-cn",
      "Content-Type: application/x-www-form-urlencoded",
  };
  if (!cookie.empty()) r.headers.push_back("Cookie: " + cookie);
  // Resolving and connecting share curl's connect limit; sending and
  // receiving are each cut off after a whole phase without progress. The
  // sum of the four phases bounds the call as a whole.
  r.connectTimeoutMs = 2L * phase * 1000L;
  r.stallSeconds = phase;
  r.limit = std::chrono::milliseconds(static_cast<long long>(phase) * kPhases * 1000);

  http::Result result = http::perform(std::move(r));
  if (why != nullptr) *why = result.error;
  if (!result.ok) return {};
  if (cookieStore != nullptr) appendSetCookies(result.headerBlock, *cookieStore);
  return std::move(result.body);
}

}  // namespace fenlio::web
