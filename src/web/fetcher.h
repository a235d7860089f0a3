#pragma once
// One HTTP request with a time limit, returning the body bytes or nothing.
// Every page, gateway answer and picture goes through the one HTTP layer
// behind this header (libcurl; one cookie store for the whole process).
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "web/fetch_error.h"

namespace fenlio::web {

// Performs the request on the HTTP layer's own thread while the caller waits
// at most `timeoutSeconds` (0 means 90). Returns the body, or empty text on a
// time-out and on every failure; a transfer given up is really cancelled.
// The out arguments are written only when the request finished in time.
std::string fetchPage(const std::string& url, const std::string& method = {}, const std::string& postData = {},
                      const std::string& cookie = {}, std::string* cookiesOut = nullptr, const std::string& proxy = {},
                      int timeoutSeconds = 0, bool pumpMessages = false, const std::string& extraHeaders = {},
                      const std::string& userName = {}, const std::string& password = {},
                      std::string* headersOut = nullptr, bool storeCookies = false);

// The page fetcher's plain GET (the same request fetchPage(url, {}, {}, {},
// nullptr, {}, timeoutSeconds) sends: headers, cookies, limits), telling why
// it gave nothing. Returns the body (any status), "" on failure with `why`
// set when given; `why->status` holds the status also on success.
// A body longer than `maxBodyBytes` (0: the process's limit) fails as too
// large.
std::string getPage(const std::string& url, int timeoutSeconds, FetchError* why, std::size_t maxBodyBytes = 0);

// The plain GET used for pictures: the whole body, "" on failure (with `why`
// set when given).
std::string fetchPicture(const std::string& url, int timeoutSeconds = 0, FetchError* why = nullptr);

// The picture GET, streamed: each piece of the body goes to `sink` on the
// calling thread as it arrives, never on the network thread, so a slow disk
// stalls no other transfer. Memory stays bounded: the transfer pauses while
// the caller is behind. `sink` returning false, or `keepGoing` (when given)
// returning false (asked at least every 100 ms while waiting), cancels the
// transfer and closes its connection. Returns Code::None only when the whole
// body arrived (it may be empty: the caller counts what its sink received).
// Body limit and time limit as for every fetch.
FetchError streamPicture(const std::string& url, int timeoutSeconds, const std::function<bool(std::string_view)>& sink,
                         const std::function<bool()>& keepGoing = {});

// While a fetch with pumpMessages waits, it calls this now and then on the
// waiting thread (the desktop program installs its event processing here).
void setMessagePump(std::function<void()> pump);

// Text helpers shared by the collectors (exact-case markers).
std::string sliceBetween(const std::string& text, const std::string& left, const std::string& right);
std::string collectSetCookies(const std::string& headerBlock);
std::string urlHost(const std::string& url);
int urlPort(const std::string& url);
std::string urlPath(const std::string& url);

}  // namespace fenlio::web
