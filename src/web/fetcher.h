#pragma once
// One HTTP request with a time limit, returning the body bytes or nothing.
// Every page, gateway answer and picture goes through the one HTTP layer
// behind this header (libcurl; one cookie store for the whole process).
#include <functional>
#include <string>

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

// The plain GET used for pictures: the whole body, empty on failure.
std::string fetchPicture(const std::string& url, int timeoutSeconds = 0);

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
