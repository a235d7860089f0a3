#include "collector/collector.h"

#include <cmath>

#include "base/html_entities.h"
#include "base/text.h"
#include "collector/address_rules.h"
#include "collector/find_text.h"
#include "collector/listing_patterns.h"
#include "web/fetcher.h"

namespace fenlio::collector {

const char* const kShopNotFound = "  店铺地址输入不正确，未识别到宝贝！\r\n";
const char* const kCategoryNotFound = "  分类地址输入不正确，未识别到宝贝！\r\n";

namespace {

const char* const kItemNotFound = "  地址输入不正确，未识别到宝贝！\r\n";
const char* const kCategoryPageEmpty = "  店铺地址输入不正确，未识别到宝贝！1\r\n";
const char* const kNoPageTotal = "  该分类未识别到宝贝！\r\n";
const char* const kCollectionRunning = "  正在采集中，请等待当前采集完成！\r\n";

std::string number(long long n) { return std::to_string(n); }

// Blanks, tabs and line ends pasted around an address are no part of it.
std::string pastedAddress(std::string_view address) {
  std::string s(address);
  // One pass can uncover more to trim, as when a blank stands behind a line end, so passes repeat
  // until one changes nothing. Each pass that changes the text shortens it, so the loop ends.
  for (;;) {
    std::string t = text::trimBlanks(s);
    const std::size_t first = t.find_first_not_of("\t\r\n");
    t = first == std::string::npos ? std::string() : t.substr(first, t.find_last_not_of("\t\r\n") - first + 1);
    if (t == s) return t;
    s = std::move(t);
  }
}

// The last page number the pager of a first listing page shows, as written.
std::string pageTotalText(const std::string& page) {
  std::string pager = findBetween(page, "<span class=\"page-info\">", "</span>");
  if (pager.empty()) pager = findBetween(page, "<b class=\"ui-page-s-len\">", "</b>");
  return textAfterLast(pager, "/");
}

// A log line's words alone: no indent, no line end.
std::string wordsOf(const char* line) {
  std::string words = text::trimBlanks(line);
  while (!words.empty() && (words.back() == '\n' || words.back() == '\r')) words.pop_back();
  return words;
}

std::string shopListingAddress(const std::string& address) {
  return schemeOf(address) + shopHostOf(address) + "/search.htm?search=y";
}

}  // namespace

std::optional<std::string> listingRefusal(const std::string& mode, const std::string& given,
                                          const Deployment& deployment) {
  const std::string address = pastedAddress(given);
  const bool shop = mode == "店铺";
  const std::string host = shopHostOf(address);
  if (shop && (host.empty() || host == deployment.item_host || host == deployment.mall_item_host)) {
    return wordsOf(kShopNotFound);
  }
  if (!shop && categoryOf(address).categoryKey.empty()) return wordsOf(kCategoryNotFound);
  const std::string pageAddress = shop ? shopListingAddress(address) : address;
  web::FetchError why;
  const std::string body = web::getPage(pageAddress, 0, &why);
  // An error page is no listing either: said as the page that did not come.
  if (body.empty() || why.status >= 400) {
    std::string cause = why.failed() ? web::describeInDetail(why) : std::string("没有内容");
    if (!why.failed() && why.status >= 400) cause = "HTTP " + std::to_string(why.status);
    return wordsOf(shop ? kShopNotFound : kCategoryPageEmpty) + "（页面读取失败：" + pageAddress + "，" +
           cause + "）";
  }
  if (text::textToNumber(pageTotalText(pageText(body))) == 0) return wordsOf(kNoPageTotal);
  return std::nullopt;
}

Collector::Collector(ItemList& list, RunLog& log, Deployment deployment, ModeSource inputMode, PageSource pages)
    : list_(list),
      log_(log),
      deployment_(std::move(deployment)),
      inputMode_(std::move(inputMode)),
      pages_(std::move(pages)) {}

Collector::~Collector() {
  // Set before joining: the threads test it between pages, so each finishes its current page and
  // leaves, and startCrawl starts no new ones.
  stopping_ = true;
  joinThreads();
}

std::string Collector::fetchText(const std::string& address, const std::string& who, bool* failed) const {
  std::string body;
  std::string cause;
  if (pages_) {
    body = pages_(address);
  } else {
    web::FetchError why;
    body = web::getPage(address, 0, &why);
    if (why.failed()) cause = web::describeInDetail(why);
  }
  // A page that never came is not a wrong address: say so before the
  // recognition's own verdict.
  if (body.empty() && !stopAsked()) {
    log_.append(who + "  页面读取失败：" + address + "（" + (cause.empty() ? std::string("没有内容") : cause) +
                "）\r\n");
  }
  if (failed != nullptr) *failed = !cause.empty();
  return pageText(body);
}

Collector::Outcome Collector::recognizeAddress(const std::string& entered) {
  // Held through the fetch as well, so a second call waits for the first and then meets the crawl
  // that one may have started.
  std::lock_guard lock(recognizing_);
  const std::string address = pastedAddress(entered);
  if (address.empty()) return Outcome::Ignored;
  // The running threads read the job for every page; a new address would
  // send the rest of the crawl to another shop or category.
  if (crawlRunning()) {
    log_.append(kCollectionRunning);
    return Outcome::Busy;
  }
  // Clears the category of the previous address, so that a failed or different recognition does
  // not leave it in the job.
  job_.update([](CrawlJobView& j) {
    j.categoryKey.clear();
    j.listKind = 0;
  });
  const std::string mode = inputMode_ ? inputMode_() : std::string();
  if (mode == "单品") return recognizeItem(address);
  if (mode == "店铺") return recognizeShop(address);
  if (mode == "列表") return recognizeCategory(address);
  return Outcome::Ignored;
}

Collector::Outcome Collector::recognizeItem(const std::string& address) {
  // A page that could not be read says nothing of the address: its own line only.
  bool failed = false;
  const std::string page = fetchText(address, {}, &failed);
  if (failed) return Outcome::NotRecognized;
  static const char* const kIdMarkers[3][2] = {
      {"itemId:\"", "\","},
      {"itemId:'", "',"},
      {"item_id\" value=\"", "\"/>"},
  };
  std::string id;
  for (const auto& markers : kIdMarkers) {
    id = findBetween(page, markers[0], markers[1]);
    if (!text::trimBlanks(id).empty()) break;
  }
  if (text::trimBlanks(id).empty()) {
    log_.append(kItemNotFound);
    return Outcome::NotRecognized;
  }
  std::string title = findBetween(page, "<title>", "</title>");
  if (title.empty()) title = findBetween(page, "<title >", "</title>");
  if (text::trimBlanks(title).empty()) {
    log_.append(kItemNotFound);
    return Outcome::NotRecognized;
  }
  // The name as the page shows it, not as its markup writes it.
  offerRow(html::decodeCharacterReferences(title), "", address, id);
  list_.refreshCount();
  return Outcome::RowAdded;
}

Collector::Outcome Collector::recognizeShop(const std::string& address) {
  const std::string scheme = schemeOf(address);
  const std::string host = shopHostOf(address);
  job_.update([&](CrawlJobView& j) {
    j.scheme = scheme;
    j.shopHost = host;
  });
  if (host.empty() || host == deployment_.item_host || host == deployment_.mall_item_host) {
    log_.append(kShopNotFound);
    return Outcome::NotRecognized;
  }
  bool failed = false;
  const std::string page = fetchText(shopListingAddress(address), {}, &failed);
  if (failed) return Outcome::NotRecognized;
  if (page.empty()) log_.append(kShopNotFound);
  return readFirstListingPage(page);
}

Collector::Outcome Collector::recognizeCategory(const std::string& address) {
  const CategoryRule rule = categoryOf(address);
  job_.update([&](CrawlJobView& j) {
    j.listKind = rule.listKind;
    j.categoryKey = rule.categoryKey;
  });
  if (rule.categoryKey.empty()) {
    log_.append(kCategoryNotFound);
    return Outcome::NotRecognized;
  }
  bool failed = false;
  const std::string page = fetchText(address, {}, &failed);
  if (failed) return Outcome::NotRecognized;
  if (page.empty()) log_.append(kCategoryPageEmpty);
  const std::string scheme = schemeOf(address);
  const std::string host = shopHostOf(address);
  job_.update([&](CrawlJobView& j) {
    j.scheme = scheme;
    j.shopHost = host;
  });
  return readFirstListingPage(page);
}

Collector::Outcome Collector::readFirstListingPage(const std::string& page) {
  const std::string count = text::trimBlanks(findBetween(page, "共搜索到<span>", "</span>个符合条件的商品。"));
  log_.append("  共搜索到：" + count + " 个商品\r\n");
  std::string totalText = pageTotalText(page);
  const double value = text::textToNumber(totalText);
  if (value == 0) {
    log_.append(kNoPageTotal);
    return Outcome::NotRecognized;
  }
  // A whole number that the page counters can hold; a total no shop has is
  // cut, so that the crawl ends.
  int total = 0;
  if (!(value < kMaxPageTotal + 1.0)) {
    log_.append("  页码数 " + totalText + " 超出上限，只读取前 " + number(kMaxPageTotal) + " 页！\r\n");
    total = kMaxPageTotal;
    totalText = number(kMaxPageTotal);
  } else if (value > 0) {
    total = static_cast<int>(std::trunc(value));
  }
  log_.append("  宝贝页码从第 1 页到第  " + totalText + "  页下载，总页码数是 " + totalText + " 页！\r\n");
  startCrawl(total);
  return Outcome::CrawlStarted;
}

// Set without a lock while crawl threads read it for each row, so call it only when no crawl is
// running.
void Collector::setRowFilter(RowFilter filter) { filter_ = std::move(filter); }

void Collector::offerRow(const std::string& name, const std::string& price, const std::string& address,
                         const std::string& id) {
  // A false from the filter drops the row without a log line. The trailing 0 just fills the last
  // field of the temporary row the filter sees.
  if (filter_ && !filter_(ItemRow{name, price, address, id, 0})) return;
  list_.appendRow(name, price, address, id);
}

bool Collector::startCrawl(int total) {
  // Covers the check and the start together, so two callers cannot both find no crawl running and
  // start one each.
  std::lock_guard lock(threadsMutex_);
  if (crawlRunning() || stopping_) return false;
  // Threads of an earlier crawl have ended; collect them.
  for (std::thread& t : threads_) t.join();
  // Must follow the joins: destroying a std::thread that is still joinable ends the program.
  threads_.clear();
  job_.update([total](CrawlJobView& j) { j.pageTotal = total; });
  job_.pagesTaken = 0;
  pagesDone_ = 0;
  // Set to the full number before the first thread exists. Counted up one by one, it could fall
  // back to zero after a quick first thread and release waitForCrawl too early.
  liveThreads_ = kCrawlThreads;
  for (int number = 1; number <= kCrawlThreads; ++number)
    threads_.emplace_back([this, number] { crawlThread(number); });
  return true;
}

void Collector::crawlThread(int threadNumber) {
  const ListingMatcher matcher;  // compiled once for all pages of this thread
  const std::string threadText = number(threadNumber);
  while (!stopAsked()) {
    int taken = job_.pagesTaken.load();
    bool gotPage = false;
    const int total = job_.view().pageTotal;
    while (taken < total) {
      if (job_.pagesTaken.compare_exchange_weak(taken, taken + 1)) {
        gotPage = true;
        break;
      }
    }
    if (!gotPage) break;
    const int page = taken + 1;

    const CrawlJobView job = job_.view();
    const std::string address = listingPageAddress(inputMode_ ? inputMode_() : std::string(), job, page);
    const std::string text = address.empty() ? std::string() : fetchText(address, "  线程：" + threadText);
    // A page that comes in after a stop keeps its rows, but the stop has
    // been said: nothing more is.
    const bool quiet = stopAsked();
    const auto say = [&](const std::string& line) {
      if (!quiet) log_.append(line);
    };
    say("  线程：" + threadText + "  正在读取宝贝列表 第：  " + number(page) + " /" + number(job.pageTotal) + " 页\r\n");

    const PageExtraction found = matcher.extract(gridPart(text));
    if (!found.failure.empty()) {
      say("  线程：" + threadText + "  第 " + number(page) + " 页的宝贝列表无法识别，该页没有提取宝贝！\r\n");
    }
    for (const ListedItem& item : found.items) {
      offerRow(html::decodeCharacterReferences(item.name), item.price, itemAddress(deployment_.item_host, item.id),
               item.id);
    }
    say("  线程：" + threadText + "  读取成功，成功提取了：  " + number(list_.rowCount()) + "  个宝贝\r\n");
    list_.refreshCount();
    // Every page up to the total has been taken once, so exactly one
    // thread counts the last one.
    if (pagesDone_.fetch_add(1) + 1 == job.pageTotal) {
      say("  宝贝下载完成 【共提取了：  " + number(list_.rowCount()) + "  个宝贝】\r\n");
    }
  }
  {
    std::lock_guard lock(doneMutex_);
    liveThreads_.fetch_sub(1);
  }
  done_.notify_all();
}

void Collector::waitForCrawl() {
  {
    std::unique_lock lock(doneMutex_);
    done_.wait(lock, [this] { return liveThreads_.load() == 0; });
  }
  // The count reaches zero slightly before the threads really end, so they still have to be
  // joined.
  joinThreads();
}

void Collector::joinThreads() {
  // The threads are moved out under the lock and joined after it is released, so that no one waits
  // on the lock meanwhile and two callers never join the same thread. A crawl thread must not call
  // this, as it would wait for itself.
  std::vector<std::thread> ending;
  {
    std::lock_guard lock(threadsMutex_);
    ending.swap(threads_);
  }
  for (std::thread& t : ending) {
    if (t.joinable()) t.join();
  }
}

}  // namespace fenlio::collector
