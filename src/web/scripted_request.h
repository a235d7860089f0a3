#pragma once
// The synchronous request used for the start-up download of the credential
// document: fixed header lines, a time-out per phase, and no cookies kept
// between calls.
#include <string>

#include "web/fetch_error.h"

namespace fenlio::web {

// Returns the response body exactly as received (any status), or empty text
// when no response arrived. `timeoutSeconds` 0 means 15 for each phase
// (resolve, connect, send, receive). When `cookieStore` is given, the
// name=value pairs the response sets are appended to it, joined by "; ".
// `why`, when given, says why no response came (its status holds the
// response's status code, 0 when none).
std::string ScriptedRequest(const std::string& address, const std::string& method = {}, const std::string& body = {},
                            const std::string& cookie = {}, std::string* cookieStore = nullptr,
                            const std::string& proxy = {}, int timeoutSeconds = 0, const std::string& proxyUser = {},
                            const std::string& proxyPassword = {}, const std::string& referringPage = {},
                            FetchError* why = nullptr);

// Appends the cookies a response header block sets to `store`, by the rule
// of collectSetCookies (with the block test made on "Set-Cookie").
void appendSetCookies(const std::string& headerBlock, std::string& store);

}  // namespace fenlio::web
