// Recognition and the crawl threads against a scripted set of pages, so that
// the order of events can be held still where a test needs it.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/text.h"
#include "collector/collector.h"
#include "log_lines.h"

namespace fenlio::collector {
namespace {

using fenlio::testing::countMessages;
using fenlio::testing::countStartingWith;
using fenlio::testing::logMessages;

// Pages by address (UTF-8 here, served as GBK). Fetches may be held at a
// gate until the test opens it.
class FakeWeb {
 public:
  // Pages are kept in GBK because the crawl decodes what it fetches. The lock is taken here too,
  // since a test may add a page while crawl threads are fetching.
  void set(const std::string& address, const std::string& utf8) {
    std::lock_guard lock(mutex_);
    pages_[address] = text::utf8ToGbk(utf8);
  }
  // Serves addresses that have no page of their own. Until it is called, such an address yields an
  // empty string, which the collector logs as a failed read.
  void setFallback(const std::string& utf8) {
    std::lock_guard lock(mutex_);
    fallback_ = text::utf8ToGbk(utf8);
  }
  // Fetches of addresses holding `part` (all when empty) wait at the gate.
  void hold(const std::string& part = "") {
    // An empty part holds every fetch, because find("") returns 0 and not npos. Call this before
    // the crawl starts, or its first fetches may pass before the gate closes.
    std::lock_guard lock(mutex_);
    held_ = true;
    heldPart_ = part;
  }
  void release() {
    {
      // The inner block gives the mutex back before the notification, so that woken fetches can
      // take it at once.
      std::lock_guard lock(mutex_);
      held_ = false;
    }
    // All waiters are woken, not one: several crawl threads may stand at the gate, and waitForHeld
    // waits on the same condition variable.
    changed_.notify_all();
  }
  // Waits until `n` fetches are waiting at the gate.
  void waitForHeld(int n) {
    std::unique_lock lock(mutex_);
    // Only blocked fetches are counted here. A fetch that is not held raises and lowers waiting_
    // without giving up the mutex in between, so its count is not seen from outside.
    changed_.wait(lock, [&] { return waiting_ >= n; });
  }
  std::string fetch(const std::string& address) {
    std::unique_lock lock(mutex_);
    // Noted before the wait, so fetched() already lists fetches that still stand at the gate.
    // Tests rely on this when they compare counts during a hold.
    fetched_.push_back(address);
    ++waiting_;
    // Wakes waitForHeld, which can look at the new count once the wait below has released the
    // mutex.
    changed_.notify_all();
    changed_.wait(lock, [&] { return !held_ || address.find(heldPart_) == std::string::npos; });
    --waiting_;
    // Looked up after the gate, so a page set during the hold is still the one served.
    const auto it = pages_.find(address);
    return it != pages_.end() ? it->second : fallback_;
  }
  // Hands out a copy, which a test can walk or sort while crawl threads go on adding addresses.
  std::vector<std::string> fetched() const {
    std::lock_guard lock(mutex_);
    return fetched_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, std::string> pages_;
  std::string fallback_;
  std::vector<std::string> fetched_;
  bool held_ = false;
  std::string heldPart_;
  int waiting_ = 0;
};

// The current mode, shared between the test thread that switches it and the collector, which asks
// for it through a callback even while a crawl runs. Both sides copy the string under the lock.
class ModeBox {
 public:
  void set(std::string mode) {
    std::lock_guard lock(mutex_);
    mode_ = std::move(mode);
  }
  std::string get() const {
    std::lock_guard lock(mutex_);
    return mode_;
  }

 private:
  mutable std::mutex mutex_;
  std::string mode_;
};

// Builds a listing in which the total, the pager and the items can each be left out. The closing
// line with 7 pages is always there, so tests with another pager or none also show that it is not
// taken for the page total.
std::string listingPage(const std::string& count, const std::string& pager, const std::string& grid) {
  return "<html><head><title>店铺</title></head><body>共搜索到<span>" + count + "</span>个符合条件的商品。" + pager +
         "<div>排序：人气</div>" + grid + "<div>共 7 页，到第 <input/> 页</div></body></html>";
}
// The page total is the number after the slash: "1/7" makes a crawl of seven pages. boldPager
// gives the same text in the other markup that must be recognised.
std::string spanPager(const std::string& text) { return "<span class=\"page-info\">" + text + "</span>"; }
std::string boldPager(const std::string& text) { return "<b class=\"ui-page-s-len\">" + text + "</b>"; }
// The link's host is x on purpose: the row's address is expected to be built from the deployment's
// item host and the id, not copied from the link.
std::string shopfrontItem(const std::string& id, const std::string& name, const std::string& price) {
  return "<a class=\"item-name\" href=\"http://x/item.htm?id=" + id + "\" target=\"_blank\">" + name +
         "</a><span class=\"c-price\">" + price + "</span>\n";
}

// Wires a collector to a real list and log, with the mode and the pages supplied by the test.
// Pages are set first, then an address is recognised, then waitForCrawl is called before the
// results of a started crawl are checked.
class Recognition : public ::testing::Test {
 protected:
  Recognition() {
    // These two hosts serve item pages, so a shop address on either of them is refused. The first
    // also appears in the addresses of collected rows.
    deployment_.item_host = "item.example";
    deployment_.mall_item_host = "detail.example";
    // Both callbacks capture the fixture and are used during the crawl, so the fixture's members
    // have to outlive the collector.
    collector_ = std::make_unique<Collector>(
        list_, log_, deployment_, [this] { return mode_.get(); },
        [this](const std::string& address) { return web_.fetch(address); });
  }

  Collector& collector() { return *collector_; }
  std::vector<std::string> messages() const { return logMessages(log_); }

  ItemList list_;
  RunLog log_;
  Deployment deployment_;
  ModeBox mode_;
  FakeWeb web_;
  // Declared last and therefore destroyed first: its crawl threads are finished while the list,
  // log, mode and pages they use still exist.
  std::unique_ptr<Collector> collector_;
};

// The expected texts begin with the two blanks because logMessages cuts the line where they start
// and keeps them, along with the closing CR LF.
const std::string kItemNotFound = "  地址输入不正确，未识别到宝贝！\r\n";
const std::string kShopNotFound = "  店铺地址输入不正确，未识别到宝贝！\r\n";
const std::string kCategoryNotFound = "  分类地址输入不正确，未识别到宝贝！\r\n";
const std::string kNoTotal = "  该分类未识别到宝贝！\r\n";
const std::string kBusy = "  正在采集中，请等待当前采集完成！\r\n";

// A blank address is ignored in each mode, also when it holds the wide blank U+3000. A usable
// address is ignored as well while no mode is set. Neither case logs or fetches.
TEST_F(Recognition, BlankAddressOrNoModeDoesNothing) {
  for (const char* mode : {"单品", "店铺", "列表", ""}) {
    mode_.set(mode);
    EXPECT_EQ(collector().recognizeAddress(""), Collector::Outcome::Ignored);
    EXPECT_EQ(collector().recognizeAddress("   　 "), Collector::Outcome::Ignored);
  }
  mode_.set("");
  EXPECT_EQ(collector().recognizeAddress("http://shop.example/"), Collector::Outcome::Ignored);
  EXPECT_TRUE(messages().empty());
  EXPECT_TRUE(web_.fetched().empty());
}

// One page and the row expected from it. The id is compared only when a name is given.
struct ItemCase {
  std::string page;
  std::string name;  // empty: not recognised
  std::string id;
};

TEST_F(Recognition, SingleItemPages) {
  mode_.set("单品");
  // Markers match in either letter case, and a blank after the title's text stays in the name. In
  // the fourth page the first itemId holds only a blank, so the search goes on to the next one and
  // takes 44.
  const ItemCase cases[] = {
      {"<title>双引号</title><script>g={itemId:\"11\",x:1}</script>", "双引号", "11"},
      {"<TITLE >单引号 </TITLE><script>g={ITEMID:'22',x:1}</script>", "单引号 ", "22"},
      {"<title>表单</title><input name=\"item_id\" value=\"33\"/>", "表单", "33"},
      {"<title>空的第一种</title>itemId:\" \", itemId:'44',", "空的第一种", "44"},
      {"<title>Levi&#39;s &amp;amp; 礼</title>itemId:\"45\",", "Levi's &amp; 礼", "45"},  // references decoded once
      {"<title> </title>itemId:\"55\",", "", ""},                                         // title blank after trimming
      {"<title>没有编号</title>", "", ""},                                                // no id marker
      {"", "", ""},                                                                       // the fetch failed
  };
  int n = 0;
  for (const auto& c : cases) {
    // Pasted with blanks around it: they are no part of the address.
    const std::string address = "http://anywhere.example/item.htm?id=" + std::to_string(n++);
    const std::string entered = " \t" + address + "　\r\n";
    web_.set(address, c.page);
    // The new row is appended, so the count before the call is also its index afterwards.
    const int rowsBefore = list_.rowCount();
    const std::size_t logBefore = messages().size();
    const auto outcome = collector().recognizeAddress(entered);
    if (c.name.empty()) {
      EXPECT_EQ(outcome, Collector::Outcome::NotRecognized) << c.page;
      EXPECT_EQ(list_.rowCount(), rowsBefore) << c.page;
      // A page that never came is named before the verdict.
      const std::size_t lines = c.page.empty() ? 2 : 1;
      ASSERT_EQ(messages().size(), logBefore + lines) << c.page;
      if (c.page.empty()) {
        EXPECT_EQ(messages()[logBefore], "  页面读取失败：" + address + "（没有内容）\r\n");
      }
      EXPECT_EQ(messages().back(), kItemNotFound);
    } else {
      EXPECT_EQ(outcome, Collector::Outcome::RowAdded) << c.page;
      ASSERT_EQ(list_.rowCount(), rowsBefore + 1) << c.page;
      const ItemRow row = list_.rowAt(rowsBefore);
      EXPECT_EQ(row.name, c.name);
      EXPECT_EQ(row.id, c.id);
      EXPECT_EQ(row.price, "");
      EXPECT_EQ(row.address, address);
      EXPECT_EQ(messages().size(), logBefore) << "a row is added silently";
    }
    // Holds for failed cases too: what is fetched is the trimmed address, not the text as entered.
    EXPECT_EQ(web_.fetched().back(), address);
  }
  // Five of the eight pages are recognised; the other three leave the count alone.
  EXPECT_EQ(list_.countText(), "5");
}

// Item hosts are refused with and without a path, as are an address without a scheme and the input
// field's placeholder text.
TEST_F(Recognition, ShopAddressesThatAreRefusedFetchNothing) {
  mode_.set("店铺");
  for (const char* address : {"http://item.example/item.htm?id=1", "http://detail.example/", "http://detail.example",
                              "shop.example/", "请输入店铺地址"}) {
    EXPECT_EQ(collector().recognizeAddress(address), Collector::Outcome::NotRecognized) << address;
    EXPECT_EQ(messages().back(), kShopNotFound) << address;
  }
  // One line per address: a refusal ends there, without the total lines that follow an empty shop
  // page.
  EXPECT_EQ(messages().size(), 5u);
  EXPECT_TRUE(web_.fetched().empty());
}

// A home page copied without its closing "/", or with blanks around it, is
// the same shop.
TEST_F(Recognition, AShopAddressWithoutItsSlashOrWithBlanksIsTheShop) {
  mode_.set("店铺");
  for (const char* address : {"http://shop.example", " https://shop.example?spm=1 ", "\thttp://shop.example/ "}) {
    // The outcome is not checked, as no page is set and each read comes back empty. The address
    // asked for is what matters: the scheme stays, while the path and the query, such as ?spm=1,
    // give way to the search page.
    collector().recognizeAddress(address);
  }
  // Each was taken as the shop: its listing was asked for (a refused address
  // fetches nothing).
  EXPECT_EQ(web_.fetched(), (std::vector<std::string>{"http://shop.example/search.htm?search=y",
                                                      "https://shop.example/search.htm?search=y",
                                                      "http://shop.example/search.htm?search=y"}));
}

TEST_F(Recognition, EmptyShopPageGivesThreeLinesAndNoCrawl) {
  mode_.set("店铺");
  EXPECT_EQ(collector().recognizeAddress("http://shop.example/index.htm"), Collector::Outcome::NotRecognized);
  // An empty page does not end the recognition early: after the read failure and the shop's
  // verdict, the total is still logged with a blank count, and the missing pager then stops the
  // crawl.
  EXPECT_EQ(messages(),
            (std::vector<std::string>{"  页面读取失败：http://shop.example/search.htm?search=y（没有内容）\r\n",
                                      kShopNotFound, "  共搜索到： 个商品\r\n", kNoTotal}));
  EXPECT_EQ(web_.fetched(), std::vector<std::string>{"http://shop.example/search.htm?search=y"});
  EXPECT_FALSE(collector().crawlRunning());
}

TEST_F(Recognition, ShopCrawlReadsEveryPageOnce) {
  mode_.set("店铺");
  // The blanks around 15 are in the page on purpose; the logged total must come without them.
  web_.set("https://shop.example/search.htm?search=y", listingPage(" 15 ", spanPager("1/7"), ""));
  web_.setFallback(listingPage("15", spanPager("1/7"), shopfrontItem("9", "甲", "1.00")));
  ASSERT_EQ(collector().recognizeAddress("https://shop.example/"), Collector::Outcome::CrawlStarted);
  collector().waitForCrawl();
  const auto m = messages();
  ASSERT_GE(m.size(), 2u);
  EXPECT_EQ(m[0], "  共搜索到：15 个商品\r\n");
  EXPECT_EQ(m[1], "  宝贝页码从第 1 页到第  7  页下载，总页码数是 7 页！\r\n");
  // The https scheme stays in every page address.
  std::vector<std::string> pages = web_.fetched();
  // One fetch for the recognition and seven for the crawl. Page 1 is read again under its own
  // pageNum address and not reused.
  ASSERT_EQ(pages.size(), 8u);
  // The recognition's fetch is certain to be first, since the crawl starts after it. The other
  // seven come in whatever order the threads run, so they are sorted; with one-digit page numbers,
  // text order is page order.
  pages.erase(pages.begin());
  std::sort(pages.begin(), pages.end());
  for (int p = 1; p <= 7; ++p) {
    EXPECT_EQ(pages[static_cast<std::size_t>(p - 1)], "https://shop.example/search.htm?&pageNum=" + std::to_string(p));
  }
  // The seven pages all list the same item 9, so seven rows also show that duplicates are kept.
  EXPECT_EQ(list_.rowCount(), 7);
  EXPECT_EQ(list_.rowAt(0).address, "http://item.example/item.htm?id=9");  // items stay on plain http
  EXPECT_EQ(countMessages(log_, "  宝贝下载完成 【共提取了：  7  个宝贝】\r\n"), 1);
  EXPECT_EQ(messages().back(), "  宝贝下载完成 【共提取了：  7  个宝贝】\r\n");
}

TEST_F(Recognition, CategoryAddresses) {
  mode_.set("列表");
  // No key: refused before any fetch (the placeholder text too).
  for (const char* address : {"http://shop.example/search.htm?scid=5&x=1", "请输入列表地址"}) {
    EXPECT_EQ(collector().recognizeAddress(address), Collector::Outcome::NotRecognized);
    EXPECT_EQ(messages().back(), kCategoryNotFound);
  }
  EXPECT_TRUE(web_.fetched().empty());

  // A key but an empty page: the category's own empty-page line, then on.
  const std::string missing = "http://shop.example/search.htm?search=y&catId=8&x=1";
  EXPECT_EQ(collector().recognizeAddress(missing), Collector::Outcome::NotRecognized);
  const auto m = messages();
  // Two lines from the refused addresses above, then four from this one.
  ASSERT_EQ(m.size(), 6u);
  EXPECT_EQ(m[2], "  页面读取失败：" + missing + "（没有内容）\r\n");
  EXPECT_EQ(m[3], "  店铺地址输入不正确，未识别到宝贝！1\r\n");
  EXPECT_EQ(m[4], "  共搜索到： 个商品\r\n");
  EXPECT_EQ(m[5], kNoTotal);

  // The bold pager form and a scid category.
  const std::string address = "http://shop.example/search.htm?search=y&scid=123&viewType=grid";
  web_.set(address, listingPage("3", boldPager("1/2"), ""));
  ASSERT_EQ(collector().recognizeAddress(address), Collector::Outcome::CrawlStarted);
  collector().waitForCrawl();
  // A scid category is kind 1 and a catId category kind 2. The job can still be read after the
  // crawl has ended.
  EXPECT_EQ(collector().job().listKind, 1);
  EXPECT_EQ(collector().job().categoryKey, "123");
  EXPECT_EQ(collector().job().shopHost, "shop.example");
  const auto fetched = web_.fetched();
  // The empty category page, the listing, and two crawl pages. The first two are skipped below;
  // the crawl's own addresses gain orderType and pageNum.
  ASSERT_EQ(fetched.size(), 4u);
  EXPECT_EQ(fetched[1], address);  // the address as typed
  std::vector<std::string> crawl(fetched.begin() + 2, fetched.end());
  std::sort(crawl.begin(), crawl.end());
  EXPECT_EQ(crawl[0], "http://shop.example/search.htm?&search=y&scid=123&viewType=grid&orderType=_hotsell&pageNum=1");
  EXPECT_EQ(crawl[1], "http://shop.example/search.htm?&search=y&scid=123&viewType=grid&orderType=_hotsell&pageNum=2");
}

// The count alone starts nothing: without a pager there is no page total, so the crawl is not
// started and the listing stays the only fetch.
TEST_F(Recognition, NoPagerNoCrawl) {
  mode_.set("店铺");
  web_.set("http://shop.example/search.htm?search=y", listingPage("0", "", ""));
  EXPECT_EQ(collector().recognizeAddress("http://shop.example/"), Collector::Outcome::NotRecognized);
  EXPECT_EQ(messages(), (std::vector<std::string>{"  共搜索到：0 个商品\r\n", kNoTotal}));
  EXPECT_FALSE(collector().crawlRunning());
  EXPECT_EQ(web_.fetched().size(), 1u);
}

TEST_F(Recognition, PageTotalBeyondTheLimitIsCut) {
  mode_.set("店铺");
  // The total is too large for a 32-bit int. The log must still show its digits as read, while the
  // job gets the limit.
  web_.set("http://shop.example/search.htm?search=y", listingPage("5", spanPager("1/99999999999"), ""));
  ASSERT_EQ(collector().recognizeAddress("http://shop.example/"), Collector::Outcome::CrawlStarted);
  EXPECT_EQ(collector().job().pageTotal, Collector::kMaxPageTotal);
  mode_.set("单品");  // the remaining pages fetch nothing
  collector().waitForCrawl();
  const auto m = messages();
  EXPECT_EQ(m[1], "  页码数 99999999999 超出上限，只读取前 10000 页！\r\n");
  EXPECT_EQ(m[2], "  宝贝页码从第 1 页到第  10000  页下载，总页码数是 10000 页！\r\n");
  // Two lines a page; pages read before the switch found nothing and say so too.
  int unread = 0;
  // How many pages are read before the mode switch depends on the threads, so it is counted, not
  // assumed. No page is set for them, so each logs a failed read besides its two lines. With 3
  // such pages, 20003 lines start with the thread prefix, and taking off 3 leaves 20000.
  for (const auto& line : messages()) unread += line.find("页面读取失败") != std::string::npos ? 1 : 0;
  EXPECT_EQ(countStartingWith(log_, "  线程：") - unread, 2 * Collector::kMaxPageTotal);
  EXPECT_EQ(countStartingWith(log_, "  宝贝下载完成"), 1);
}

TEST_F(Recognition, TwoPagesLeaveThreeThreadsSilent) {
  mode_.set("店铺");
  web_.set("http://shop.example/search.htm?search=y", listingPage("2", spanPager("1/2"), ""));
  web_.set("http://shop.example/search.htm?&pageNum=1", listingPage("2", "", shopfrontItem("1", "一", "1.00")));
  web_.set("http://shop.example/search.htm?&pageNum=2", listingPage("2", "", shopfrontItem("2", "二", "2.00")));
  ASSERT_EQ(collector().recognizeAddress("http://shop.example/"), Collector::Outcome::CrawlStarted);
  collector().waitForCrawl();
  // Two lines for each of the two pages. The crawl runs five threads, and the three that get no
  // page must log nothing.
  EXPECT_EQ(countStartingWith(log_, "  线程："), 4);
  EXPECT_EQ(countStartingWith(log_, "  宝贝下载完成"), 1);
  EXPECT_EQ(messages().back(), "  宝贝下载完成 【共提取了：  2  个宝贝】\r\n");
  for (int page = 1; page <= 2; ++page) {
    int reads = 0;
    for (const auto& m : messages()) {
      reads += m.find("正在读取宝贝列表 第：  " + std::to_string(page) + " /2 页\r\n") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(reads, 1) << "page " << page;
  }
  ASSERT_EQ(list_.rowCount(), 2);
  // Sorted because rows are added in the order the pages finish, which may be 2 before 1.
  std::vector<std::string> ids = {list_.rowAt(0).id, list_.rowAt(1).id};
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"1", "2"}));
}

// Pages being read when the crawl is stopped add no lines: the front end
// has said the stop already.
TEST_F(Recognition, PagesInFlightAtAStopSayNothing) {
  bool stopNow = false;
  std::mutex stopMutex;
  for (const bool byPredicate : {false, true}) {
    SCOPED_TRACE(byPredicate ? "stopWhen" : "requestStop");
    Collector collector(list_, log_, deployment_, [] { return std::string("列表"); },
                        [this](const std::string& address) { return web_.fetch(address); });
    if (byPredicate) {
      collector.setStopWhen([&] {
        std::lock_guard lock(stopMutex);
        return stopNow;
      });
    }
    const std::string address = "http://shop.example/search.htm?search=y&catId=77&x=1";
    web_.set(address, listingPage("9", spanPager("1/3"), ""));
    web_.setFallback(listingPage("9", "", shopfrontItem("5", "五", "5.00")));
    web_.hold("pageNum=");
    ASSERT_EQ(collector.recognizeAddress(address), Collector::Outcome::CrawlStarted);
    web_.waitForHeld(3);
    const std::size_t linesBefore = messages().size();
    if (byPredicate) {
      std::lock_guard lock(stopMutex);
      stopNow = true;
    } else {
      collector.requestStop();
    }
    web_.release();
    collector.waitForCrawl();
    EXPECT_EQ(messages().size(), linesBefore);
  }
}

TEST_F(Recognition, SecondPressWhileCrawlingIsRefused) {
  mode_.set("列表");
  const std::string address = "http://shop.example/search.htm?search=y&catId=77&x=1";
  web_.set(address, listingPage("9", spanPager("1/3"), ""));
  web_.setFallback(listingPage("9", "", shopfrontItem("5", "五", "5.00")));
  // Holds the crawl's pages but lets the listing through, whose address has no pageNum; otherwise
  // recognizeAddress itself would block on the gate.
  web_.hold("pageNum=");
  ASSERT_EQ(collector().recognizeAddress(address), Collector::Outcome::CrawlStarted);
  web_.waitForHeld(3);  // the crawl threads wait inside their fetches
  ASSERT_TRUE(collector().crawlRunning());
  const std::size_t fetchedBefore = web_.fetched().size();
  // The running crawl is checked before the mode, so the answer is the same in all three. Each
  // press adds one busy line and fetches nothing.
  for (const char* mode : {"列表", "店铺", "单品"}) {
    mode_.set(mode);
    EXPECT_EQ(collector().recognizeAddress("http://other.example/search.htm?search=y&scid=1&x"),
              Collector::Outcome::Busy);
  }
  EXPECT_EQ(countMessages(log_, kBusy), 3);
  EXPECT_EQ(web_.fetched().size(), fetchedBefore);
  EXPECT_EQ(collector().job().categoryKey, "77");  // the running job is untouched
  EXPECT_EQ(collector().job().listKind, 2);
  // The crawl's own mode is put back before the gate opens, so the pages finish under the mode
  // they were started in.
  mode_.set("列表");
  web_.release();
  collector().waitForCrawl();
  EXPECT_EQ(list_.rowCount(), 3);
  for (const std::string& page : web_.fetched()) EXPECT_EQ(page.find("other.example"), std::string::npos) << page;
  // Once the crawl is over the button works again.
  mode_.set("单品");
  web_.set("http://i.example/1", "<title>t</title>itemId:\"1\",");
  EXPECT_EQ(collector().recognizeAddress("http://i.example/1"), Collector::Outcome::RowAdded);
}

TEST_F(Recognition, ModeSwitchDuringCrawlLeavesLaterPagesEmpty) {
  mode_.set("店铺");
  web_.set("http://shop.example/search.htm?search=y", listingPage("7", spanPager("1/7"), ""));
  web_.setFallback(listingPage("7", "", shopfrontItem("3", "三", "3.00")));
  ASSERT_EQ(collector().recognizeAddress("http://shop.example/"), Collector::Outcome::CrawlStarted);
  collector().waitForCrawl();
  const std::size_t firstCrawlFetches = web_.fetched().size();
  EXPECT_EQ(firstCrawlFetches, 8u);

  // A second crawl whose five first pages wait in their fetches while the mode changes.
  list_.removeAll();
  web_.hold();
  // Started directly, without a recognition: it uses the shop left in the job by the first crawl.
  ASSERT_TRUE(collector().startCrawl(7));
  // Five threads, each with one page. Only when all five addresses have been built is the mode
  // changed, which makes the counts below exact.
  web_.waitForHeld(5);
  mode_.set("单品");
  web_.release();
  collector().waitForCrawl();
  EXPECT_EQ(web_.fetched().size(), firstCrawlFetches + 5);  // pages 6 and 7 had no address
  // The mode matters when a page's address is built, not when its items are read, so the five
  // pages in flight still give their rows.
  EXPECT_EQ(list_.rowCount(), 5);
  // Two crawls of seven pages with two lines each, 28 in all: pages 6 and 7 of the second crawl
  // log their lines although nothing is fetched for them.
  EXPECT_EQ(countStartingWith(log_, "  线程："), 2 * 7 + 2 * 7);
  EXPECT_EQ(countStartingWith(log_, "  宝贝下载完成"), 2);
}

TEST_F(Recognition, PageTheEngineGivesUpOnIsLoggedAndSkipped) {
  mode_.set("店铺");
  web_.set("http://shop.example/search.htm?search=y", listingPage("2", spanPager("1/2"), ""));
  // 30000 line breaks between the opening tag and the name make the item too long for the
  // matching, which must end in a log line and not in a crash of the crawl thread.
  const std::string hostile =
      "<a target=\"_blank\" href=\"http://x/item.htm?id=9&\" class=\"permalink\" style=\"\">\n" +
      std::string(30000, '\n') + "x\n</a>";
  web_.set("http://shop.example/search.htm?&pageNum=1", listingPage("2", "", hostile));
  web_.set("http://shop.example/search.htm?&pageNum=2", listingPage("2", "", shopfrontItem("2", "二", "2.00")));
  ASSERT_EQ(collector().recognizeAddress("http://shop.example/"), Collector::Outcome::CrawlStarted);
  collector().waitForCrawl();
  int skipped = 0;
  for (const auto& m : messages()) {
    skipped += m.find("  第 1 页的宝贝列表无法识别，该页没有提取宝贝！\r\n") != std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(skipped, 1);
  // Page 1 gives no row, yet page 2 is still read and the crawl still reports its end once.
  ASSERT_EQ(list_.rowCount(), 1);
  EXPECT_EQ(list_.rowAt(0).id, "2");
  EXPECT_EQ(countStartingWith(log_, "  宝贝下载完成"), 1);
}

TEST_F(Recognition, DestroyingStopsTakingPages) {
  mode_.set("店铺");
  web_.setFallback(listingPage("1", "", shopfrontItem("1", "一", "1.00")));
  web_.hold();
  ASSERT_TRUE(collector().startCrawl(50));
  web_.waitForHeld(5);
  // Asked for before the gate opens: a thread freed first would otherwise take a sixth page.
  collector().requestStop();
  web_.release();
  collector_.reset();  // returns once the five fetches in flight are done
  // The pages and the list belong to the fixture, so they can still be read after the collector is
  // gone. The five fetches in flight keep their rows, and the other 45 pages are not asked for.
  EXPECT_EQ(web_.fetched().size(), 5u);
  EXPECT_EQ(list_.rowCount(), 5);
}

}  // namespace
}  // namespace fenlio::collector
