#pragma once
// One worker's gateway calls for an item: the credential in turn, the
// retries on the gateway's errors, and the allowance asked before each call
// (a held credential is passed over, a limited answer is no retry).
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "engine/response_document.h"
#include "run/gateway_slots.h"
#include "web/allowance.h"
#include "web/api_client.h"

namespace fenlio::engine {

// One gateway call's answer, loaded into the worker's reader. The body is
// kept beside it until the run holds it among the answers in hand, which a
// stop keeps in the journal.
struct Answer {
  bool empty = true;
  long status = 0;    // the HTTP status, when known
  std::string cause;  // why there was no body
  std::string body;
};

// What every worker of a run shares for its calls; fixed at the start.
struct ItemRequests {
  using PageFetch = std::function<std::string(const std::string& url, int timeoutSeconds)>;
  const web::ApiClient* api = nullptr;
  const web::CredentialList* credentials = nullptr;
  web::Allowance* allowance = nullptr;
  PageFetch pageFetch;  // empty: the fetcher
  int fetchTimeout = 90;
  std::chrono::minutes maxWait{15};
  // The run's checkpoint before each call, and a log line through its gate;
  // both false once the run was stopped.
  std::function<bool()> checkpoint;
  std::function<bool(const std::string&)> say;
  // Holds the worker until `until` as a pause does; `held` when bans hold
  // every credential (the wait is shown). False once the run was stopped,
  // or its allowance was found spent meanwhile.
  std::function<bool(web::Allowance::Clock::time_point until, bool held)> hold;
  // The first worker to find every credential held past maxWait says when
  // the first is free again (seconds since 1970); every later call gives up.
  std::function<void(std::int64_t freeAt)> spent;
  std::function<bool()> spentAlready;
  // Runs going on together share the gateway: each call first waits for one
  // of `slots`, in the line at `slotPlace`, and gives up once `stopSeen`.
  // Null: the run's own workers are the only callers.
  GatewaySlots* slots = nullptr;
  std::uint64_t slotPlace = 0;
  std::function<bool()> stopSeen;
};

enum class RequestEnd {
  Answered,        // `doc` holds the answer to go on with
  Stopped,         // Stop: nothing more
  AllowanceSpent,  // every credential is held past the wait allowed
};

// Asks for `id` as the run's retry rule says: one call with the credential
// after `cursor`, and on each error answer the next, once round the list.
RequestEnd requestItem(const ItemRequests& requests, ResponseDocument& doc, Answer& answer, int workerIndex,
                       int rowNumber, const std::string& id, int& cursor);

// Holds a worker, `lock` on the run's gate, until `until` or `over` (Stop, a
// spent allowance), waking once a second to show the seconds left through
// `shown` (when set; 0 at the end). False when `over` ended it.
bool holdWorker(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                web::Allowance::Clock::time_point until, const std::function<bool()>& over,
                const std::function<void(int secondsLeft)>& shown);

// The opening lines of a run of `calls` calls: what the allowance still
// allows today, when that is known, and its own notes.
std::vector<std::string> allowanceOpening(web::Allowance& allowance, int calls);

}  // namespace fenlio::engine
