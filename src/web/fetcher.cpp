#include "web/fetcher.h"

#include <mutex>
#include <optional>

#include "base/text.h"
#include "web/http_layer.h"

namespace fenlio::web {
namespace {

constexpr int kDefaultTimeoutSeconds = 90;
// The response header block is read into a buffer of this size; a block
// that does not fit (with its terminating zero) counts as empty.
constexpr std::size_t kHeaderBufferSize = 2048;

const char kUserAgent[] = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)";
const char kAcceptTypes[] =
    "image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/x-shockwave-flash, "
    "application/vnd.ms-excel, application/vnd.ms-powerpoint, application/msword, */*";

std::mutex gPumpMutex;
std::function<void()> gPump;

bool isBlank(const std::string& s) { return s.find_first_not_of(' ') == std::string::npos; }

// A header line is present when "Name: " occurs anywhere in the block,
// letters compared without regard to case.
bool hasHeader(const std::string& block, std::string_view nameColonBlank) {
  return text::findNoCase(block, nameColonBlank) != std::string::npos;
}

std::chrono::milliseconds limitOf(int timeoutSeconds) {
  // 0 means the default; a negative limit would otherwise wait for weeks.
  const long long seconds = timeoutSeconds > 0 ? timeoutSeconds : kDefaultTimeoutSeconds;
  return std::chrono::milliseconds(seconds * 1000);
}

}  // namespace

void setMessagePump(std::function<void()> pump) {
  std::lock_guard lock(gPumpMutex);
  gPump = std::move(pump);
}

namespace {

// The request fetchPage sends; nothing when the method is neither GET nor POST.
std::optional<http::Request> pageRequest(const std::string& url, const std::string& method, const std::string& postData,
                                         const std::string& cookie, const std::string& proxy, int timeoutSeconds,
                                         bool pumpMessages, const std::string& extraHeaders,
                                         const std::string& userName, const std::string& password, bool storeCookies) {
  const bool isGet = method.empty() || text::equalsNoCase(method, "GET");
  const bool isPost = text::equalsNoCase(method, "POST");
  if (!isGet && !isPost) return std::nullopt;

  http::Request r;
  r.url = url;
  r.method = isGet ? "GET" : "POST";
  r.userAgent = kUserAgent;
  r.limit = limitOf(timeoutSeconds);
  if (!isBlank(proxy)) r.proxy = proxy;
  if (!isBlank(userName)) r.userName = userName;
  if (!isBlank(password)) r.password = password;

  // The header block: the caller's lines first, then each standard line
  // the caller did not give, in this order.
  std::string block = extraHeaders;
  if (!hasHeader(block, "Accept: ")) block += std::string("Accept: ") + kAcceptTypes + "\r\n";
  // The page's own address, without what was pasted in front of it.
  if (!hasHeader(block, "Referer: ")) {
    block += "Referer: " + http::requestAddress(url).value_or(http::wireUrl(url)) + "\r\n";
  }
  if (!hasHeader(block, "Accept-Language: ")) block += "Accept-Language: zh-cn\r\n";
  if (isPost && !postData.empty()) {
    if (!hasHeader(block, "Content-Type: ")) block += "Content-Type: application/x-www-form-urlencoded\r\n";
    block += "Content-Length: " + std::to_string(postData.size()) + "\r\n";
    r.sendBody = true;
    r.body = postData;
  }
  for (auto& line : text::splitAll(block, "\r\n")) {
    if (!line.empty()) r.headers.push_back(std::move(line));
  }

  // An explicit cookie without storing means exactly that cookie goes out:
  // the shared store neither adds its cookies nor keeps the answer's.
  // Otherwise the store adds and keeps cookies; that is also how cookies
  // reach the store when storeCookies is asked for.
  if (!isBlank(cookie)) r.cookie = cookie;
  r.cookieEngine = isBlank(cookie) || storeCookies;

  if (pumpMessages) {
    std::lock_guard lock(gPumpMutex);
    r.pump = gPump;
  }
  return r;
}

http::Request pictureRequest(const std::string& url, int timeoutSeconds) {
  http::Request r;
  r.url = url;
  r.userAgent = kUserAgent;
  r.limit = limitOf(timeoutSeconds);
  return r;
}

}  // namespace

std::string fetchPage(const std::string& url, const std::string& method, const std::string& postData,
                      const std::string& cookie, std::string* cookiesOut, const std::string& proxy, int timeoutSeconds,
                      bool pumpMessages, const std::string& extraHeaders, const std::string& userName,
                      const std::string& password, std::string* headersOut, bool storeCookies) {
  std::optional<http::Request> r = pageRequest(url, method, postData, cookie, proxy, timeoutSeconds, pumpMessages,
                                               extraHeaders, userName, password, storeCookies);
  if (!r) return {};
  http::Result result = http::perform(std::move(*r));
  if (!result.completed) return {};
  if (!result.ok) {
    if (cookiesOut != nullptr) cookiesOut->clear();
    if (headersOut != nullptr) headersOut->clear();
    return {};
  }
  const std::string headerBlock =
      result.headerBlock.size() + 1 <= kHeaderBufferSize ? std::move(result.headerBlock) : std::string();
  if (cookiesOut != nullptr) *cookiesOut = collectSetCookies(headerBlock);
  if (headersOut != nullptr) *headersOut = headerBlock;
  return std::move(result.body);
}

std::string getPage(const std::string& url, int timeoutSeconds, FetchError* why, std::size_t maxBodyBytes) {
  std::optional<http::Request> r = pageRequest(url, {}, {}, {}, {}, timeoutSeconds, false, {}, {}, {}, false);
  r->maxBodyBytes = maxBodyBytes;
  http::Result result = http::perform(std::move(*r));
  if (why != nullptr) *why = result.error;
  return result.ok ? std::move(result.body) : std::string();
}

std::string fetchPicture(const std::string& url, int timeoutSeconds, FetchError* why) {
  http::Result result = http::perform(pictureRequest(url, timeoutSeconds));
  if (why != nullptr) *why = result.error;
  return result.ok ? std::move(result.body) : std::string();
}

FetchError streamPicture(const std::string& url, int timeoutSeconds, const std::function<bool(std::string_view)>& sink,
                         const std::function<bool()>& keepGoing) {
  http::Request r = pictureRequest(url, timeoutSeconds);
  // An absent sink still streams: the body is then dropped as it arrives.
  r.sink = sink ? sink : [](std::string_view) { return true; };
  r.keepGoing = keepGoing;
  return http::perform(std::move(r)).error;
}

}  // namespace fenlio::web
