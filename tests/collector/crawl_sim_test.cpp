// Recognition and the crawl through the real HTTP layer against the
// simulated shops and item pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <thread>

#include "collector/collector.h"
#include "log_lines.h"
#include "support/simfixture.h"

namespace fenlio::collector {
namespace {

using fenlio::testing::countMessages;
using fenlio::testing::countStartingWith;
using fenlio::testing::logMessages;

class CrawlSim : public fenlio::testing::SimFixture {
 protected:
  void SetUp() override {
    SimFixture::SetUp();
    setMode("店铺");
    collector_ = std::make_unique<Collector>(list_, log_, deployment(), [this] {
      std::lock_guard lock(modeMutex_);
      return mode_;
    });
  }
  void TearDown() override {
    collector_.reset();
    SimFixture::TearDown();
  }
  void setMode(const std::string& mode) {
    std::lock_guard lock(modeMutex_);
    mode_ = mode;
  }
  Collector& collector() { return *collector_; }

  // How often each listing page of a host was asked for, by page number.
  std::map<int, int> pagesRequested(const std::string& label) const {
    std::map<int, int> pages;
    for (const std::string& line : const_cast<CrawlSim*>(this)->sim().requestLog()) {
      if (line.rfind(label + ".", 0) != 0) continue;
      const std::size_t at = line.find("pageNum=");
      if (at == std::string::npos) continue;
      ++pages[std::atoi(line.c_str() + at + 8)];
    }
    return pages;
  }

  ItemList list_;
  RunLog log_;
  std::mutex modeMutex_;
  std::string mode_;
  std::unique_ptr<Collector> collector_;
};

const std::set<std::string> kCatalogue = {"1000001", "1000002", "1000003", "1000004", "1000005", "1000006", "1000007",
                                          "1000008", "1000009", "1000010", "1000011", "1000012", "1000013", "1000014",
                                          "1000015", "1000016", "1000017", "1000018", "1000019", "1000020"};

struct ItemPageCase {
  std::string host;   // "item" or "detail"
  std::string query;  // after the id
  std::string title;  // expected row name; empty: not recognised
};

TEST_F(CrawlSim, ItemPagesInEveryIdAndTitleForm) {
  setMode("单品");
  const std::string name = "纯手工 景德镇青花瓷茶具套装 功夫茶杯 6件套";
  const ItemPageCase cases[] = {
      {"item", "&form=1", name + "-淘宝网"},          {"item", "&form=2", name + "-淘宝网"},
      {"item", "&form=3", name + "-淘宝网"},          {"item", "&form=1&title=2", name + "-淘宝网"},
      {"detail", "", name + "-天猫Tmall.com"},  // the mall's defaults: single quotes, "<title >"
      {"detail", "&form=3", name + "-天猫Tmall.com"}, {"item", "&title=empty", ""},
  };
  for (const auto& c : cases) {
    const std::string address = sim().url(c.host, "/item.htm?id=1000005" + c.query);
    const int before = list_.rowCount();
    const auto outcome = collector().recognizeAddress(address);
    if (c.title.empty()) {
      EXPECT_EQ(outcome, Collector::Outcome::NotRecognized) << address;
      EXPECT_EQ(logMessages(log_).back(), "  地址输入不正确，未识别到宝贝！\r\n");
      continue;
    }
    ASSERT_EQ(outcome, Collector::Outcome::RowAdded) << address;
    const ItemRow row = list_.rowAt(before);
    EXPECT_EQ(row.name, c.title) << address;
    EXPECT_EQ(row.id, "1000005") << address;
    EXPECT_EQ(row.address, address);
  }
  // An id the marketplace does not know: its page carries no id.
  EXPECT_EQ(collector().recognizeAddress(sim().url("item", "/item.htm?id=42")), Collector::Outcome::NotRecognized);
}

// A page that cannot be read is named with why, and that line is all: it
// says nothing of whether the address was right.
TEST_F(CrawlSim, APageThatCannotBeReadIsNamedWithWhyAndNothingMore) {
  // Nothing listens on port 1 of the loopback address.
  const struct {
    const char* mode;
    std::string address;
    std::string fetched;
  } cases[] = {
      {"单品", "http://127.0.0.1:1/item.htm?id=1000005", "http://127.0.0.1:1/item.htm?id=1000005"},
      {"店铺", "http://127.0.0.1:1/", "http://127.0.0.1:1/search.htm?search=y"},
      {"列表", "http://127.0.0.1:1/search.htm?search=y&catId=77&x=1",
       "http://127.0.0.1:1/search.htm?search=y&catId=77&x=1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    setMode(c.mode);
    const std::size_t before = logMessages(log_).size();
    EXPECT_EQ(collector().recognizeAddress(c.address), Collector::Outcome::NotRecognized);
    const auto lines = logMessages(log_);
    ASSERT_EQ(lines.size(), before + 1);
    EXPECT_EQ(lines.back().rfind("  页面读取失败：" + c.fetched + "（连接失败", 0), 0u) << lines.back();
    EXPECT_FALSE(collector().crawlRunning());
  }
}

struct ShopCase {
  std::string label;
  int total;
  int perPage;
  int pagesWithoutGrid;
};

// One shop per layout, with page totals 1, 2 and 7, one with a page
// that has no grid part.
TEST_F(CrawlSim, ShopsOfEveryLayoutAndTotal) {
  const ShopCase cases[] = {
      {"shop1-t1", 1, 10, 0},    // "普通"
      {"shop2-t2", 2, 10, 0},    // "旺铺"
      {"shop3-t7-n3", 7, 3, 0},  // "店铺街"
      {"shop4-t7", 7, 10, 0},    // "新天猫"
      {"shop2-t7-g4", 7, 10, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    list_.removeAll();
    const std::size_t logBefore = log_.lines().size();
    ASSERT_EQ(collector().recognizeAddress(sim().url(c.label, "/index.htm")), Collector::Outcome::CrawlStarted);
    collector().waitForCrawl();
    const std::vector<std::string> all = logMessages(log_);
    const std::vector<std::string> m(all.begin() + static_cast<std::ptrdiff_t>(logBefore), all.end());
    const int rows = (c.total - c.pagesWithoutGrid) * c.perPage;
    ASSERT_EQ(list_.rowCount(), rows);
    EXPECT_EQ(m[0], "  共搜索到：" + std::to_string(c.total * c.perPage) + " 个商品\r\n");
    const std::string t = std::to_string(c.total);
    EXPECT_EQ(m[1], "  宝贝页码从第 1 页到第  " + t + "  页下载，总页码数是 " + t + " 页！\r\n");
    // Two lines per page from the thread that read it; the other threads are silent.
    int threadLines = 0;
    for (const auto& line : m) threadLines += line.rfind("  线程：", 0) == 0 ? 1 : 0;
    EXPECT_EQ(threadLines, 2 * c.total);
    EXPECT_EQ(m.back(), "  宝贝下载完成 【共提取了：  " + std::to_string(rows) + "  个宝贝】\r\n");
    int done = 0;
    for (const auto& line : m) done += line.rfind("  宝贝下载完成", 0) == 0 ? 1 : 0;
    EXPECT_EQ(done, 1);
    // Every page once, through the shop page address.
    const auto pages = pagesRequested(c.label);
    ASSERT_EQ(pages.size(), static_cast<std::size_t>(c.total));
    for (const auto& [page, times] : pages) EXPECT_EQ(times, 1) << "page " << page;
    for (const ItemRow& row : list_.rows()) {
      EXPECT_TRUE(kCatalogue.count(row.id)) << row.id;
      EXPECT_EQ(row.address, "http://" + deployment().item_host + "/item.htm?id=" + row.id);
      EXPECT_FALSE(row.price.empty());
      EXPECT_FALSE(row.name.empty());
      // The listing writes these names with character references.
      const std::map<std::string, std::string> decoded = {{"1000003", "新疆特产 和田大枣 500g*2袋 包邮 & 送礼佳品"},
                                                          {"1000008", "Levi's 李维斯 男士 511 修身牛仔裤 水洗蓝"}};
      if (const auto it = decoded.find(row.id); it != decoded.end()) {
        EXPECT_EQ(row.name, it->second);
      }
    }
  }
}

struct CategoryCase {
  std::string path;
  std::string pagePath;  // the path the crawl asks for
  std::string key;       // a parameter the crawl's addresses carry
};

TEST_F(CrawlSim, CategoryForms) {
  setMode("列表");
  const CategoryCase cases[] = {
      {"/search.htm?search=y&scid=102&viewType=grid", "/search.htm", "scid=102"},
      {"/search.htm?search=y&catId=103&orderType=_hotsell", "/search.htm", "catId=103"},
      {"/category-104.htm", "/search.htm", "catId=104"},
      {"/search.htm?search=y&searcy_type=item&s_from=newHeader&categoryp=105", "/search.htm", "categoryp=105"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string label = "shop" + std::to_string(++n);
    list_.removeAll();
    ASSERT_EQ(collector().recognizeAddress(sim().url(label, c.path)), Collector::Outcome::CrawlStarted);
    collector().waitForCrawl();
    EXPECT_EQ(list_.rowCount(), collector().job().pageTotal * 10);
    int crawled = 0;
    for (const std::string& line : sim().requestLog()) {
      if (line.rfind(label + ".", 0) != 0 || line.find("pageNum=") == std::string::npos) continue;
      ++crawled;
      EXPECT_NE(line.find(" " + c.pagePath + "?"), std::string::npos) << line;
      EXPECT_NE(line.find(c.key), std::string::npos) << line;
    }
    EXPECT_EQ(crawled, collector().job().pageTotal);
  }
}

// Pages 1 to 5 are in flight when the mode changes; pages 6 and 7 then have
// no address, fetch nothing and yield nothing, and still log their lines.
TEST_F(CrawlSim, ModeSwitchDuringACrawl) {
  sim().setLatencyMs(600);
  ASSERT_EQ(collector().recognizeAddress(sim().url("shop2-t7", "/")), Collector::Outcome::CrawlStarted);
  // The five first pages have reached the simulator, which holds each for
  // the latency; no thread can take page 6 before one of them comes back.
  for (int i = 0; i < 500 && pagesRequested("shop2-t7").size() < 5; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  setMode("单品");
  collector().waitForCrawl();
  const auto pages = pagesRequested("shop2-t7");
  EXPECT_EQ(pages.size(), 5u);
  EXPECT_EQ(pages.count(6), 0u);
  EXPECT_EQ(pages.count(7), 0u);
  EXPECT_EQ(list_.rowCount(), 50);
  EXPECT_EQ(countStartingWith(log_, "  线程："), 14);
  EXPECT_EQ(countMessages(log_, "  宝贝下载完成 【共提取了：  50  个宝贝】\r\n"), 1);
}

TEST_F(CrawlSim, SecondPressWhileCrawlingIsRefused) {
  sim().setLatencyMs(300);
  ASSERT_EQ(collector().recognizeAddress(sim().url("shop1-t2", "/")), Collector::Outcome::CrawlStarted);
  EXPECT_EQ(collector().recognizeAddress(sim().url("shop4-t2", "/")), Collector::Outcome::Busy);
  collector().waitForCrawl();
  EXPECT_EQ(countMessages(log_, "  正在采集中，请等待当前采集完成！\r\n"), 1);
  EXPECT_TRUE(pagesRequested("shop4-t2").empty());
  EXPECT_EQ(list_.rowCount(), 20);
}

TEST_F(CrawlSim, HostileShopGivesNoRows) {
  ASSERT_EQ(collector().recognizeAddress(sim().url("shophostile", "/")), Collector::Outcome::CrawlStarted);
  collector().waitForCrawl();
  EXPECT_EQ(list_.rowCount(), 0);
  EXPECT_EQ(countMessages(log_, "  宝贝下载完成 【共提取了：  0  个宝贝】\r\n"), 1);
}

}  // namespace
}  // namespace fenlio::collector
