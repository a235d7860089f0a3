#pragma once
// The one HTTP engine of the process. libcurl must not share a cookie store
// or a connection cache between transfers that run at once on different
// threads, so every transfer runs on one long-lived network thread that
// drives a curl multi handle. A caller hands its request over and waits on
// its own transfer with its own time limit; when it gives up, the network
// thread removes the transfer, which closes its connection, before the
// caller returns.
//
// Connections are kept: a transfer that ended well leaves its connection in
// the multi handle's cache for the next request to the same host, and TLS
// sessions are shared, so a new https connection resumes its session. A
// transfer given up, cancelled or failed closes its connection; it never
// goes back to the cache. Certificate and host-name checks are always on.
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "web/fetch_error.h"

namespace fenlio::web::http {

struct Request {
  std::string url;        // as given by the caller (sent to requestAddress(url))
  std::string method;     // empty means GET; "POST"; any other is sent as a custom method
  bool sendBody = false;  // send `body` (with a Content-Length)
  std::string body;
  std::vector<std::string> headers;  // "Name: value" lines, sent in this order after Host/User-Agent
  std::string userAgent;             // empty: no User-Agent line
  bool cookieEngine = true;          // send stored cookies and keep the ones the answer sets
  std::string cookie;                // an extra cookie header value, sent as given when not empty
  std::string proxy;                 // "host:port" of an HTTP proxy; empty: direct, whatever the environment says
  std::string proxyUser, proxyPassword;
  std::string userName, password;  // server credentials when not empty
  long connectTimeoutMs = 0;       // 0: bounded by the limit only
  long stallSeconds = 0;           // give up when no byte moves for this long; 0: off
  std::chrono::milliseconds limit{90000};
  // The largest body this request takes (a longer one fails it as too
  // large); 0, or more than bodyLimit(), means bodyLimit().
  std::size_t maxBodyBytes = 0;
  std::function<void()> pump;  // called on the waiting thread while it waits
  // Streaming: when `sink` is set the body is not gathered; each piece goes to
  // `sink` on the waiting thread, in order, as it arrives. The transfer pauses
  // while more than kStreamBufferBytes wait for the caller. `sink` returning
  // false, or `keepGoing` returning false (asked at least every 100 ms while
  // waiting), cancels the transfer.
  std::function<bool(std::string_view)> sink;
  std::function<bool()> keepGoing;
};

// Bytes of a streamed body that may wait for the caller before the transfer
// pauses. A run streams up to two dozen pictures at once, so this bounds
// what they can hold in memory together (a few megabytes).
constexpr std::size_t kStreamBufferBytes = 256 * 1024;

struct Result {
  bool completed = false;        // the transfer ended within the limit (successfully or not)
  bool ok = false;               // a whole response arrived
  long status = 0;               // the final response's status code
  std::string body;              // the final response's body (empty unless ok, and when streamed)
  std::string headerBlock;       // status line and header lines of the final response, each ending in CR LF
  FetchError error;              // why not ok (code None when ok)
  std::size_t peakBuffered = 0;  // streamed: the most body bytes that waited for the caller at once
};

// Runs one request; never throws. Thread-safe.
Result perform(Request request);

// The largest body accepted; a longer one fails the transfer. Tests lower it.
std::size_t bodyLimit();
void setBodyLimit(std::size_t bytes);

// The address as it goes on the wire: UTF-8 text becomes GBK, and blanks,
// control bytes and bytes above 0x7F are percent-escaped.
std::string wireUrl(const std::string& url);

// Trusts the certificates of a PEM file for https besides the system's
// authorities (with Windows' own TLS: in their place, since curl then checks
// the peer against the file alone), for every transfer from now on (a
// deployment's ca_file); an
// empty name trusts the system's alone again. False, with `error` naming the
// file and the cause, when it cannot be read or holds no certificate; the
// trust then stays as it was.
bool trustAuthorities(const std::string& pemFile, std::string* error);

// The address a request is sent to, built from the address split (urlHost,
// urlPort, urlPath): whatever stands before the first "http://" or
// "https://" is left out, and the result is on the wire (see wireUrl).
// Nothing when there is no host or the port is not 1..65535.
std::optional<std::string> requestAddress(const std::string& url);

}  // namespace fenlio::web::http
