#include "web/http_layer.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "base/filesys.h"
#include "base/text.h"

namespace fenlio::web::http {
namespace {

// Redirect hops followed before the transfer counts as failed.
constexpr long kMaxRedirects = 10;
// Enough for any real header block; more is only kept as "too long".
constexpr std::size_t kHeaderKeepLimit = 64 * 1024;
// Idle connections kept for later requests: five run workers with up to two
// dozen pictures under way, and five crawl threads, with room to spare.
constexpr long kConnectionCache = 64;
// Streamed pieces are gathered up to this size before the caller takes them.
constexpr std::size_t kStreamPieceBytes = 256 * 1024;
// How often a streaming caller asks `keepGoing` while nothing arrives.
constexpr std::chrono::milliseconds kKeepGoingPoll{50};

std::atomic<std::size_t> gBodyLimit{512u * 1024u * 1024u};

// The certificates trusted besides the system's, as one PEM text (null when
// none); a transfer holds its own reference while it runs.
std::mutex gTrustMutex;
std::shared_ptr<const std::string> gTrusted;

std::shared_ptr<const std::string> trusted() {
  std::lock_guard lock(gTrustMutex);
  return gTrusted;
}
// Set once the engine has been torn down at process exit.
std::atomic<bool> gEngineGone{false};

enum class State { Queued, Active, Finished, Cancelled };

struct Transfer {
  Request request;
  bool streaming = false;                      // set before submit, read-only afterwards
  std::size_t bodyLimit = 0;                   // set before submit, read-only afterwards
  std::shared_ptr<const std::string> trusted;  // set before submit, read-only afterwards
  // Network thread only, until the state leaves Active.
  CURL* easy = nullptr;
  curl_slist* headerList = nullptr;
  std::string body;
  std::string headerBlock;
  std::size_t received = 0;  // body bytes so far
  bool headerOverflow = false;
  bool bodyTooLong = false;
  char errorText[CURL_ERROR_SIZE] = {};
  // Guarded by mutex.
  std::mutex mutex;
  std::condition_variable changed;
  State state = State::Queued;
  Result result;
  // Streamed body pieces waiting for the caller, their size, and whether the
  // transfer is paused because they are too many.
  std::deque<std::string> pieces;
  std::size_t buffered = 0;
  bool paused = false;
};

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (t->received + n > t->bodyLimit) {
    t->bodyTooLong = true;
    return 0;  // makes curl stop with a write error
  }
  if (!t->streaming) {
    if (t->body.empty()) {
      // A body of known length is taken in one piece: grown by doubling, a
      // large one would need its old and new buffer at once.
      curl_off_t length = -1;
      if (curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length > 0 &&
          static_cast<std::uint64_t>(length) <= t->bodyLimit) {
        t->body.reserve(static_cast<std::size_t>(length));
      }
    }
    t->received += n;
    t->body.append(data, n);
    return n;
  }
  std::lock_guard lock(t->mutex);
  if (t->buffered >= kStreamBufferBytes) {
    // The caller is behind: curl keeps this piece and reads no more until
    // the caller has taken what waits (see Engine::resume).
    t->paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  t->received += n;
  if (t->pieces.empty() || t->pieces.back().size() >= kStreamPieceBytes) t->pieces.emplace_back();
  t->pieces.back().append(data, n);
  t->buffered += n;
  t->result.peakBuffered = std::max(t->result.peakBuffered, t->buffered);
  t->changed.notify_all();
  return n;
}

FetchError::Cause networkCause(CURLcode code) {
  using Cause = FetchError::Cause;
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return Cause::HostNotFound;
    case CURLE_COULDNT_CONNECT:
      return Cause::Refused;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
      return Cause::ConnectionLost;
    case CURLE_GOT_NOTHING:
      return Cause::NoAnswer;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
      return Cause::Certificate;
    case CURLE_SSL_CONNECT_ERROR:
      return Cause::Handshake;
    default:
      return Cause::Other;
  }
}

// A plain http port answers a TLS hello with text, which the TLS library
// reads as a record of an unknown version; its words are all that tells this
// from a handshake that failed for another reason.
bool peerSpokePlainText(CURLcode code, std::string_view detail) {
  return code == CURLE_SSL_CONNECT_ERROR && detail.find("wrong version number") != std::string_view::npos;
}

FetchError errorOf(CURLcode code, const Transfer& t) {
  using Code = FetchError::Code;
  using Cause = FetchError::Cause;
  FetchError e;
  if (t.bodyTooLong) {
    e.code = Code::TooLarge;
    return e;
  }
  switch (code) {
    case CURLE_OK:
      return e;
    case CURLE_FILESIZE_EXCEEDED:
      e.code = Code::TooLarge;
      return e;
    case CURLE_URL_MALFORMAT:
      e.code = Code::BadAddress;
      e.cause = Cause::BadFormat;
      break;
    case CURLE_UNSUPPORTED_PROTOCOL:
      e.code = Code::BadAddress;
      e.cause = Cause::OtherScheme;
      break;
    case CURLE_OPERATION_TIMEDOUT:
      e.code = Code::TimedOut;
      break;
    default:
      e.code = Code::Network;
      e.cause = networkCause(code);
      break;
  }
  e.detail = t.errorText[0] != '\0' ? t.errorText : curl_easy_strerror(code);
  if (peerSpokePlainText(code, e.detail)) e.cause = Cause::NotSecure;
  return e;
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  std::string_view line(data, n);
  // Each response (a redirect, a "100 Continue") starts a new block: only
  // the last one is reported.
  if (text::startsWith(line, "HTTP/")) {
    t->headerBlock.clear();
    t->headerOverflow = false;
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (t->headerBlock.size() + line.size() + 2 > kHeaderKeepLimit) {
    t->headerOverflow = true;
    return n;
  }
  t->headerBlock.append(line);
  t->headerBlock += "\r\n";
  return n;
}

class Engine {
 public:
  Engine() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    multi_ = curl_multi_init();
    curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, kConnectionCache);
    // Only the network thread touches the shares, so they need no locks.
    // Transfers that keep cookies share them; every transfer shares TLS
    // sessions, so a new connection to a known host resumes its session.
    share_ = curl_share_init();
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    sessionShare_ = curl_share_init();
    curl_share_setopt(sessionShare_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    thread_ = std::thread([this] { loop(); });
  }

  ~Engine() {
    gEngineGone = true;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    curl_multi_wakeup(multi_);
    thread_.join();
    curl_multi_cleanup(multi_);
    curl_share_cleanup(share_);
    curl_share_cleanup(sessionShare_);
    curl_global_cleanup();
  }

  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // False when the engine is shutting down.
  bool submit(const std::shared_ptr<Transfer>& t) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return false;
      incoming_.push_back(t);
    }
    curl_multi_wakeup(multi_);
    return true;
  }

  void cancel(const std::shared_ptr<Transfer>& t) {
    {
      std::lock_guard lock(mutex_);
      cancels_.push_back(t);
    }
    curl_multi_wakeup(multi_);
  }

  // A streaming caller has taken the pieces of a paused transfer.
  void resume(const std::shared_ptr<Transfer>& t) {
    {
      std::lock_guard lock(mutex_);
      resumes_.push_back(t);
    }
    curl_multi_wakeup(multi_);
  }

 private:
  void loop() {
    for (;;) {
      std::deque<std::shared_ptr<Transfer>> incoming;
      std::deque<std::shared_ptr<Transfer>> cancels;
      std::deque<std::shared_ptr<Transfer>> resumes;
      bool stopping = false;
      {
        std::lock_guard lock(mutex_);
        incoming.swap(incoming_);
        cancels.swap(cancels_);
        resumes.swap(resumes_);
        stopping = stopping_;
      }
      for (auto& t : incoming) start(t);
      for (auto& t : cancels) drop(t, State::Cancelled);
      for (auto& t : resumes) {
        // Only a transfer still running; one dropped meanwhile is gone.
        if (t->easy != nullptr && active_.count(t->easy) > 0) curl_easy_pause(t->easy, CURLPAUSE_CONT);
      }
      if (stopping) {
        while (!active_.empty()) drop(active_.begin()->second, State::Cancelled);
        return;
      }
      int running = 0;
      curl_multi_perform(multi_, &running);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        const auto it = active_.find(msg->easy_handle);
        if (it == active_.end()) continue;
        finish(it->second, msg->data.result);
      }
      curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
  }

  void start(const std::shared_ptr<Transfer>& t) {
    const Request& r = t->request;
    CURL* e = curl_easy_init();
    if (e == nullptr) {
      fail(t, {FetchError::Code::Network, 0, curl_easy_strerror(CURLE_OUT_OF_MEMORY)});
      return;
    }
    t->easy = e;
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errorText);
    const std::optional<std::string> url = requestAddress(r.url);
    if (!url) {
      release(*t);
      fail(t, {FetchError::Code::BadAddress, 0, {}});
      return;
    }
    curl_easy_setopt(e, CURLOPT_URL, url->c_str());
    curl_easy_setopt(e, CURLOPT_PRIVATE, t.get());
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    // Pages and pictures are chosen by outsiders: only http and https, a
    // bounded redirect chain, and https checked against the system's roots.
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    if (t->trusted) {
      // Replaces the default bundle file; the system's certificate folder
      // (libcurl's default CA path) stays in force beside it.
      curl_blob blob{const_cast<char*>(t->trusted->data()), t->trusted->size(), CURL_BLOB_NOCOPY};
      curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob);
    }
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(t->bodyLimit));
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
    // An empty proxy text also overrides the *_proxy environment variables.
    const std::string proxy = r.proxy.empty() ? std::string() : "http://" + r.proxy;
    curl_easy_setopt(e, CURLOPT_PROXY, proxy.c_str());
    if (!r.proxy.empty() && !r.proxyUser.empty()) {
      curl_easy_setopt(e, CURLOPT_PROXYUSERNAME, r.proxyUser.c_str());
      curl_easy_setopt(e, CURLOPT_PROXYPASSWORD, r.proxyPassword.c_str());
    }
    if (!r.userName.empty() || !r.password.empty()) {
      curl_easy_setopt(e, CURLOPT_USERNAME, r.userName.c_str());
      curl_easy_setopt(e, CURLOPT_PASSWORD, r.password.c_str());
    }
    if (!r.userAgent.empty()) curl_easy_setopt(e, CURLOPT_USERAGENT, r.userAgent.c_str());
    if (r.cookieEngine) {
      curl_easy_setopt(e, CURLOPT_SHARE, share_);
      curl_easy_setopt(e, CURLOPT_COOKIEFILE, "");
    } else {
      curl_easy_setopt(e, CURLOPT_SHARE, sessionShare_);
    }
    if (!r.cookie.empty()) curl_easy_setopt(e, CURLOPT_COOKIE, r.cookie.c_str());
    if (r.connectTimeoutMs > 0) curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, r.connectTimeoutMs);
    if (r.stallSeconds > 0) {
      curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
      curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, r.stallSeconds);
    }

    const std::string method = text::toLowerAscii(r.method);
    if (method.empty() || method == "get") {
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else if (method == "post" && r.sendBody) {
      curl_easy_setopt(e, CURLOPT_POST, 1L);
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
      curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, r.body.c_str());
    } else {
      curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.method.c_str());
      if (r.sendBody) {
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
        curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, r.body.c_str());
      }
    }
    for (const auto& h : r.headers) t->headerList = curl_slist_append(t->headerList, h.c_str());
    // No "Expect: 100-continue" pause before a body.
    t->headerList = curl_slist_append(t->headerList, "Expect:");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headerList);

    {
      std::lock_guard lock(t->mutex);
      if (t->state == State::Cancelled) {
        release(*t);
        return;
      }
      t->state = State::Active;
    }
    if (curl_multi_add_handle(multi_, e) != CURLM_OK) {
      release(*t);
      fail(t, {FetchError::Code::Network, 0, curl_easy_strerror(CURLE_OUT_OF_MEMORY)});
      return;
    }
    active_[e] = t;
  }

  // By value: erasing the map entry must not free the transfer under our feet.
  void finish(std::shared_ptr<Transfer> t, CURLcode code) {
    FetchError error = errorOf(code, *t);
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &error.status);
    std::string body;
    std::string headerBlock;
    if (!error.failed()) {
      body = std::move(t->body);
      headerBlock = t->headerOverflow ? std::string() : std::move(t->headerBlock);
    }
    active_.erase(t->easy);
    curl_multi_remove_handle(multi_, t->easy);
    release(*t);
    std::lock_guard lock(t->mutex);
    Result& r = t->result;
    r.completed = true;
    r.ok = !error.failed();
    r.status = error.status;
    r.body = std::move(body);
    r.headerBlock = std::move(headerBlock);
    r.error = std::move(error);
    t->state = State::Finished;
    t->changed.notify_all();
  }

  // Removes a transfer that is still running; closes its connection: what
  // is left of an answer on it must never reach the next request.
  void drop(std::shared_ptr<Transfer> t, State to) {
    long status = 0;
    if (t->easy != nullptr && active_.erase(t->easy) > 0) {
      curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
      curl_easy_setopt(t->easy, CURLOPT_FORBID_REUSE, 1L);
      curl_multi_remove_handle(multi_, t->easy);
      release(*t);
    }
    std::lock_guard lock(t->mutex);
    if (t->state != State::Finished) {
      t->state = to;
      t->result.error.status = status;
    }
    t->changed.notify_all();
  }

  static void release(Transfer& t) {
    if (t.easy != nullptr) curl_easy_cleanup(t.easy);
    t.easy = nullptr;
    curl_slist_free_all(t.headerList);
    t.headerList = nullptr;
  }

  // Ends a transfer that never started.
  static void fail(const std::shared_ptr<Transfer>& t, FetchError error) {
    std::lock_guard lock(t->mutex);
    t->state = State::Finished;
    t->result.completed = true;
    t->result.error = std::move(error);
    t->changed.notify_all();
  }

  CURLM* multi_ = nullptr;
  CURLSH* share_ = nullptr;         // cookies and TLS sessions
  CURLSH* sessionShare_ = nullptr;  // TLS sessions only
  std::thread thread_;
  std::mutex mutex_;
  bool stopping_ = false;
  std::deque<std::shared_ptr<Transfer>> incoming_;
  std::deque<std::shared_ptr<Transfer>> cancels_;
  std::deque<std::shared_ptr<Transfer>> resumes_;
  std::map<CURL*, std::shared_ptr<Transfer>> active_;  // network thread only
};

// Started on first use, stopped (its thread joined) at process exit.
Engine& engine() {
  static Engine instance;
  return instance;
}

bool isDone(State s) { return s == State::Finished || s == State::Cancelled; }

}  // namespace

std::size_t bodyLimit() { return gBodyLimit.load(); }
void setBodyLimit(std::size_t bytes) { gBodyLimit = bytes; }

bool trustAuthorities(const std::string& pemFile, std::string* error) {
  if (pemFile.empty()) {
    std::lock_guard lock(gTrustMutex);
    gTrusted.reset();
    return true;
  }
  const auto fail = [&](const std::string& why) {
    if (error != nullptr) *error = "证书文件 " + pemFile + " " + why;
    return false;
  };
  files::Error readError;
  const std::optional<std::string> pem = files::readAll(pemFile, files::limits::kCertificateFile, &readError);
  if (!pem) {
    if (readError.code == files::Error::Code::Folder) return fail("是一个文件夹，不是证书文件");
    return fail("无法读取：" + readError.message);
  }
  if (pem->find("-----BEGIN CERTIFICATE-----") == std::string::npos) return fail("中没有 PEM 证书");
  auto text = std::make_shared<std::string>();
  // The default bundle file gives way to this text; where libcurl has no
  // certificate folder to fall back on, the bundle comes along.
  if (const curl_version_info_data* v = curl_version_info(CURLVERSION_NOW); v->capath == nullptr && v->cainfo) {
    *text = files::readAll(v->cainfo).value_or("") + "\n";
  }
  *text += *pem;
  std::lock_guard lock(gTrustMutex);
  gTrusted = std::move(text);
  return true;
}

std::string wireUrl(const std::string& url) {
  const std::string bytes = text::looksLikeUtf8(url) ? text::utf8ToGbk(url) : url;
  std::string out;
  out.reserve(bytes.size());
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b >= 0x7F) {
      out += '%';
      out += text::hexUpper(std::string_view(&c, 1));
    } else {
      out += c;
    }
  }
  return out;
}

namespace {

Result stoppedResult() {
  Result r;
  r.error.code = FetchError::Code::Stopped;
  return r;
}

int wholeSeconds(std::chrono::milliseconds limit) { return static_cast<int>((limit.count() + 999) / 1000); }

}  // namespace

Result perform(Request request) {
  auto t = std::make_shared<Transfer>();
  const auto limit = request.limit;
  const std::function<void()> pump = std::move(request.pump);
  const std::function<bool(std::string_view)> sink = std::move(request.sink);
  const std::function<bool()> keepGoing = std::move(request.keepGoing);
  t->streaming = static_cast<bool>(sink);
  t->trusted = trusted();
  const std::size_t processLimit = gBodyLimit.load();
  t->bodyLimit = request.maxBodyBytes == 0 ? processLimit : std::min(request.maxBodyBytes, processLimit);
  t->request = std::move(request);
  if (gEngineGone.load()) return stoppedResult();
  Engine& e = engine();
  if (!e.submit(t)) return stoppedResult();

  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + limit;
  auto nextAsk = Clock::now();
  FetchError::Code givenUp = FetchError::Code::TimedOut;
  std::unique_lock lock(t->mutex);
  for (;;) {
    if (!t->pieces.empty()) {
      // Hand what arrived to the sink outside the lock, so the network
      // thread never waits for a slow disk.
      std::deque<std::string> pieces;
      pieces.swap(t->pieces);
      t->buffered = 0;
      const bool resume = t->paused;
      t->paused = false;
      lock.unlock();
      if (resume) e.resume(t);
      bool taken = true;
      for (const std::string& piece : pieces) {
        if (!sink(piece)) {
          taken = false;
          break;
        }
      }
      lock.lock();
      if (!taken) {
        givenUp = FetchError::Code::SinkFailed;
        break;
      }
    }
    // The network thread adds no piece once the transfer is done, so every
    // piece has been handed over here.
    if (t->pieces.empty() && isDone(t->state)) return std::move(t->result);
    const auto now = Clock::now();
    if (keepGoing && now >= nextAsk) {
      lock.unlock();
      const bool goOn = keepGoing();
      lock.lock();
      if (!goOn) {
        givenUp = FetchError::Code::Stopped;
        break;
      }
      nextAsk = now + kKeepGoingPoll;
      continue;
    }
    if (now >= deadline) break;
    if (!t->pieces.empty()) continue;
    auto slice = std::chrono::duration_cast<Clock::duration>(deadline - now);
    if (pump) slice = std::min<Clock::duration>(slice, std::chrono::milliseconds(20));
    if (keepGoing) slice = std::min<Clock::duration>(slice, nextAsk - now);
    t->changed.wait_for(lock, slice, [&] { return !t->pieces.empty() || isDone(t->state); });
    if (pump && t->pieces.empty() && !isDone(t->state)) {
      // Let the caller's own events run now and then while it waits.
      lock.unlock();
      pump();
      lock.lock();
    }
  }
  // Given up: have the network thread remove the transfer (closing its
  // connection) before returning, so nothing of this call runs on.
  lock.unlock();
  e.cancel(t);
  lock.lock();
  t->changed.wait_for(lock, std::chrono::seconds(10), [&] { return isDone(t->state); });
  Result r;
  r.completed = givenUp != FetchError::Code::TimedOut;
  r.status = t->result.error.status;
  r.peakBuffered = t->result.peakBuffered;
  r.error.code = givenUp;
  r.error.status = r.status;
  if (givenUp == FetchError::Code::TimedOut) r.error.limitSeconds = wholeSeconds(limit);
  return r;
}

}  // namespace fenlio::web::http
