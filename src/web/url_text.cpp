// Address split and the small header-text helpers of the page fetcher.
#include <climits>
#include <cmath>
#include <optional>
#include <string>

#include "base/text.h"
#include "web/fetcher.h"
#include "web/http_layer.h"

namespace fenlio::web {
namespace {

// The first "http://" or "https://" (in any case: "HTTP://" is the same
// scheme), whichever comes first; what stands before it (a blank, words
// pasted with the address) is ignored.
struct SchemeMark {
  std::size_t hostStart = 0;  // at the beginning when there is no scheme
  bool https = false;
};

SchemeMark schemeMark(const std::string& url) {
  const std::size_t plain = text::findNoCase(url, "http://");
  const std::size_t secure = text::findNoCase(url, "https://");
  if (secure != std::string::npos && (plain == std::string::npos || secure < plain)) return {secure + 8, true};
  if (plain != std::string::npos) return {plain + 7, false};
  return {};
}

std::size_t hostStart(const std::string& url) { return schemeMark(url).hostStart; }

// The host with its port, lower-cased.
std::string hostAndPort(const std::string& url) {
  const std::size_t start = hostStart(url);
  const std::size_t end = url.find('/', start);
  return text::toLowerAscii(url.substr(start, end == std::string::npos ? std::string::npos : end - start));
}

}  // namespace

std::string sliceBetween(const std::string& text, const std::string& left, const std::string& right) {
  if (right.empty()) {
    const std::size_t l = text.find(left);
    return l == std::string::npos ? std::string() : text.substr(l + left.size());
  }
  if (left.empty()) {
    const std::size_t r = text.find(right);
    return r == std::string::npos ? std::string() : text.substr(0, r);
  }
  const std::size_t l = text.find(left);
  if (l == std::string::npos) return {};
  const std::size_t from = l + left.size();
  const std::size_t r = text.find(right, from);
  if (r == std::string::npos) return {};
  return text.substr(from, r - from);
}

std::string collectSetCookies(const std::string& headerBlock) {
  if (headerBlock.find("Set-Cookie:") == std::string::npos) return {};
  std::string out;
  for (const std::string& line : text::splitAll(headerBlock, "\r\n")) {
    if (line.find("Set-Cookie") == std::string::npos) continue;
    if (sliceBetween(line, "=", ";").empty()) continue;
    if (!out.empty()) out += "; ";
    out += text::trimSpaces(sliceBetween(line, "Set-Cookie:", ";"));
  }
  return out;
}

std::string urlHost(const std::string& url) {
  const std::string host = hostAndPort(url);
  return host.substr(0, host.find(':'));
}

int urlPort(const std::string& url) {
  const std::string host = hostAndPort(url);
  const std::size_t colon = host.find(':');
  if (colon == std::string::npos) return schemeMark(url).https ? 443 : 80;
  // The leading numeric part, as every text-to-number reading in the program.
  const double n = std::trunc(text::textToNumber(std::string_view(host).substr(colon + 1)));
  if (n < static_cast<double>(INT_MIN) || n > static_cast<double>(INT_MAX)) return 0;
  return static_cast<int>(n);
}

std::string urlPath(const std::string& url) {
  const std::string host = urlHost(url);
  // Searched from where the host starts, so that a short host name cannot be
  // found inside the "http://" in front of it.
  const std::size_t at = text::findNoCase(url, host, hostStart(url));
  if (at == std::string::npos) return "/";
  const std::size_t slash = url.find('/', at);
  return slash == std::string::npos ? "/" : url.substr(slash);
}

namespace http {

std::optional<std::string> requestAddress(const std::string& url) {
  const std::string host = urlHost(url);
  const int port = urlPort(url);
  if (host.empty() || port < 1 || port > 65535) return std::nullopt;
  const bool https = schemeMark(url).https;
  std::string address = https ? "https://" : "http://";
  address += host;
  if (port != (https ? 443 : 80)) address += ":" + std::to_string(port);
  address += urlPath(url);
  return wireUrl(address);
}

}  // namespace http

}  // namespace fenlio::web
