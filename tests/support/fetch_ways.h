#pragma once
// Each GET the program makes, reduced to the body it gave and why it gave
// nothing, for tests that try them all. Header only: the support library
// does not link the web layer; the tests that include this do.
#include <chrono>
#include <string>
#include <string_view>

#include "web/fetch_error.h"
#include "web/fetcher.h"
#include "web/scripted_request.h"

namespace fenlio::testing {

struct Fetched {
  std::string body;
  web::FetchError why;  // fetchPage tells nothing: always None
};

struct FetchWay {
  const char* name;
  Fetched (*run)(const std::string& url, int timeoutSeconds);
};

inline Fetched viaFetchPage(const std::string& url, int timeoutSeconds) {
  return {web::fetchPage(url, {}, {}, {}, nullptr, {}, timeoutSeconds), {}};
}

inline Fetched viaGetPage(const std::string& url, int timeoutSeconds) {
  Fetched f;
  f.body = web::getPage(url, timeoutSeconds, &f.why);
  return f;
}

inline Fetched viaFetchPicture(const std::string& url, int timeoutSeconds) {
  Fetched f;
  f.body = web::fetchPicture(url, timeoutSeconds, &f.why);
  return f;
}

// What arrived, also when the stream failed midway.
inline Fetched viaStreamPicture(const std::string& url, int timeoutSeconds) {
  Fetched f;
  f.why = web::streamPicture(url, timeoutSeconds, [&](std::string_view piece) {
    f.body.append(piece);
    return true;
  });
  return f;
}

// `timeoutSeconds` is the scripted request's limit per phase.
inline Fetched viaScriptedRequest(const std::string& url, int timeoutSeconds) {
  Fetched f;
  f.body = web::ScriptedRequest(url, {}, {}, {}, nullptr, {}, timeoutSeconds, {}, {}, {}, &f.why);
  return f;
}

inline double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace fenlio::testing
