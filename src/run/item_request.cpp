#include "run/item_request.h"

#include "base/filesys.h"
#include "base/text.h"
#include "base/timetext.h"
#include "run/batch_run.h"
#include "web/fetcher.h"

namespace fenlio::engine {

namespace {

std::string number(long long n) { return std::to_string(n); }

Answer fetchOnce(const ItemRequests& r, ResponseDocument& doc, const std::string& id, int cursor) {
  const std::string address =
      r.api->BuildItemRequestAddress(id, (*r.credentials)[static_cast<std::size_t>(cursor - 1)]);
  Answer answer;
  std::string body;
  if (address.empty()) {
    answer.cause = "无法为这个ID生成请求地址";
  } else {
    // An answer is read whole; past the limit a saved answer has it is
    // refused rather than let it take the memory of the whole run.
    constexpr std::size_t kLimit = files::limits::kSavedAnswer.bytes;
    web::FetchError why;
    body = r.pageFetch ? r.pageFetch(address, r.fetchTimeout) : web::getPage(address, r.fetchTimeout, &why, kLimit);
    if (body.size() > kLimit) {
      body.clear();
      why.code = web::FetchError::Code::TooLarge;
    }
    answer.status = why.status;
    if (why.code == web::FetchError::Code::TooLarge) {
      answer.cause = "网关返回的数据超过 " + number(kLimit / files::limits::kMiB) + " MiB，没有读取";
    } else if (body.empty()) {
      answer.cause = why.failed() ? "没有回答：" + web::describeInDetail(why) : std::string("没有回答");
    }
  }
  answer.empty = body.empty();
  doc.load(body);
  answer.body = std::move(body);
  return answer;
}

void advance(int& cursor, int pairs) {
  if (cursor == pairs) cursor = 0;
  ++cursor;
}

// One call that the allowance lets through: a held credential is passed
// over for the next free one, a limited answer holds its credential and the
// call goes out again at once with the next.
RequestEnd allowedCall(const ItemRequests& r, ResponseDocument& doc, Answer& answer, const std::string& id,
                       int& cursor) {
  const int pairs = static_cast<int>(r.credentials->size());
  for (;;) {
    if (r.spentAlready && r.spentAlready()) return RequestEnd::AllowanceSpent;
    web::Allowance::Grant grant;
    grant.credential = cursor;
    if (r.allowance != nullptr) {
      grant = r.allowance->ask(cursor);
      for (const std::string& note : r.allowance->takeNotes()) {
        if (!r.say(note)) return RequestEnd::Stopped;
      }
    }
    if (grant.credential == 0) {
      if (grant.held && grant.wait > r.maxWait) {
        r.spent(grant.freeAt);
        return RequestEnd::AllowanceSpent;
      }
      if (grant.announce && !r.say(web::allHeldLine(grant.wait))) return RequestEnd::Stopped;
      if (!r.hold(web::Allowance::Clock::now() + grant.wait, grant.held)) {
        return r.spentAlready && r.spentAlready() ? RequestEnd::AllowanceSpent : RequestEnd::Stopped;
      }
      continue;
    }
    cursor = grant.credential;
    if (!r.checkpoint()) return RequestEnd::Stopped;
    if (r.slots != nullptr && !r.slots->take(r.slotPlace, r.stopSeen)) return RequestEnd::Stopped;
    answer = [&] {
      const GatewaySlots::Held slot(r.slots);
      return fetchOnce(r, doc, id, cursor);
    }();
    if (r.allowance == nullptr) return RequestEnd::Answered;
    const web::LimitAnswer limit =
        web::readLimitAnswer(doc.text("@1/code"), doc.text("@1/sub_code"), doc.text("@1/sub_msg"));
    for (const std::string& line : r.allowance->answered(cursor, limit)) {
      if (!r.say(line)) return RequestEnd::Stopped;
    }
    if (limit.kind == web::LimitAnswer::Kind::None) return RequestEnd::Answered;
    advance(cursor, pairs);
  }
}

}  // namespace

RequestEnd requestItem(const ItemRequests& r, ResponseDocument& doc, Answer& answer, int workerIndex, int rowNumber,
                       const std::string& id, int& cursor) {
  const int pairs = static_cast<int>(r.credentials->size());
  const std::string k = number(workerIndex);
  const std::string n = number(rowNumber);
  advance(cursor, pairs);
  if (const RequestEnd end = allowedCall(r, doc, answer, id, cursor); end != RequestEnd::Answered) return end;
  // Only the gateway's errors are retries: a limited answer was not one.
  int retries = 0;
  while (!doc.text("@1/msg").empty()) {
    advance(cursor, pairs);
    ++retries;
    if (const RequestEnd end = allowedCall(r, doc, answer, id, cursor); end != RequestEnd::Answered) return end;
    if (!r.say("线程：" + k + "  第" + n + "个宝贝下载失败！正在重试！\r\n")) return RequestEnd::Stopped;
    if (retries == pairs) {
      // The answer of this last retry goes on untested.
      cursor = 0;
      if (!r.say("线程：" + k + "  第" + n + "个宝贝下载失败！####################请联系工具开始页下方的在线客服！\r\n")) {
        return RequestEnd::Stopped;
      }
      break;
    }
  }
  return RequestEnd::Answered;
}

bool holdWorker(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                web::Allowance::Clock::time_point until, const std::function<bool()>& over,
                const std::function<void(int secondsLeft)>& shown) {
  using Clock = web::Allowance::Clock;
  const auto show = [&](int left) {
    lock.unlock();
    shown(left);
    lock.lock();
  };
  for (;;) {
    if (over()) return false;
    const Clock::time_point now = Clock::now();
    if (now >= until) break;
    if (shown) show(static_cast<int>(std::chrono::ceil<std::chrono::seconds>(until - now).count()));
    wake.wait_until(lock, std::min(until, now + std::chrono::seconds(1)));
  }
  if (shown) show(0);
  return true;
}

std::vector<std::string> allowanceOpening(web::Allowance& allowance, int calls) {
  std::vector<std::string> lines;
  if (const auto left = allowance.callsLeftToday()) {
    lines.push_back("  本次约需 " + number(calls) + " 次接口调用，今日还可调用 " + number(*left) + " 次\r\n");
  }
  for (std::string& note : allowance.takeNotes()) lines.push_back(std::move(note));
  return lines;
}

std::string allowanceSpentLine(const RunSummary& summary) {
  return "接口调用额度已用完：" + number(summary.leftForAllowance) + " 个宝贝留在列表中，" +
         localTimeText(summary.allowanceFreeAt, "%H:%M") + " 后可以继续";
}

}  // namespace fenlio::engine
