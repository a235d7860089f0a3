// Simulated shops and item pages: see shops.h for the addresses.
#include "sim/shops.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <vector>

#include "base/text.h"
#include "platform/files.h"
#include "sim/big_shop.h"

namespace fenlio::sim {
namespace {

// All three fields are text that goes into the templates as it stands; the price is not parsed
// here. itemsOf takes the last four characters of the id, so an id needs at least four.
struct CatalogueItem {
  std::string id, name, price;
};

// Filled once by loadData and then shared as const between the request threads, which is why it
// carries no lock. The texts are UTF-8 and keep their {{...}} markers; page, itemsOf and itemPage
// fill copies of them.
struct ShopData {
  std::vector<CatalogueItem> items;
  std::vector<std::vector<std::string>> categories;  // group name, then sub-categories
  // A listing or home block goes into the frame, while itemPage is a whole document of its own and
  // does not use the frame.
  std::string frame, listing, listingEmpty, itemPage;
  // Indexed by layout - 1, so the order of the file names in loadData must follow layouts 1 to 4.
  std::string itemTemplates[4];
  // Furniture that does not depend on the shop.
  std::string style, headScript, footerLinks, footerScript;
};

// Binary mode keeps the bytes as they are on disk, line ends included. A file that can't be opened
// gives an empty string, the same as an empty file, so callers see no error.
std::string readText(const std::string& path) {
  std::ifstream in(platform::pathFromUtf8(path), std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Reads a table of one row per line with cells parted by "|"; empty lines and lines starting with
// "#" are left out.
std::vector<std::vector<std::string>> readTable(const std::string& path) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(readText(path));
  std::string line;
  while (std::getline(in, line)) {
    // The text was read in binary, so a CRLF file still has its "\r" here; left in place it would
    // end up in the last cell, and a blank line would not count as empty.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    rows.push_back(text::splitAll(line, "|"));
  }
  return rows;
}

// The pairs are applied in order, each to the result of the one before, so a value may itself
// contain markers that a later pair or a later call fills. Markers without a pair stay in the
// text; page and itemPage rely on that to leave {{SIM}} for the simulator's expand.
std::string fill(std::string text, const std::vector<std::pair<std::string, std::string>>& values) {
  for (const auto& [name, value] : values) text = text::replaceAll(text, "{{" + name + "}}", value);
  return text;
}

// A small deterministic generator, so every run serves the same bytes.
struct Lcg {
  // The seed and the whole state; the same seed and the same sequence of bounds give the same
  // numbers.
  unsigned long long state;
  // Returns a number from 0 to bound - 1; bound must not be zero. The multiplication wraps modulo
  // 2^64, and the low bits of such a generator repeat after short periods, so the low 33 bits are
  // dropped and the upper 31 used.
  unsigned next(unsigned bound) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<unsigned>((state >> 33) % bound);
  }
};

// Joins two picks into a class-like name such as "nav-item". The bound 20 is the number of entries
// in parts, so a change to the list needs the same change in both calls.
std::string word(Lcg& r) {
  static const char* const parts[] = {"mod",  "hd",   "bd",  "ft",  "nav",  "item", "pic",  "desc", "price", "sale",
                                      "rate", "skin", "box", "col", "grid", "tab",  "menu", "link", "btn",   "tip"};
  return std::string(parts[r.next(20)]) + "-" + parts[r.next(20)];
}

// Adds whole rules until the text reaches 70000 bytes, so the result ends after a complete rule
// and is a little longer than that. The picture addresses keep {{SIM}}, which is expanded along
// with the page around them.
std::string makeStyle() {
  Lcg r{7};
  std::string out;
  while (out.size() < 70000) {
    out += "#content ." + word(r) + " ." + word(r) + "{margin:" + std::to_string(r.next(20)) + "px " +
           std::to_string(r.next(20)) + "px;padding:" + std::to_string(r.next(12)) + "px;color:#" +
           std::to_string(100 + r.next(800)) + ";font:12px/1.5 tahoma,arial,\\5b8b\\4f53;background:url(http://img0" +
           std::to_string(1 + r.next(4)) + ".{{SIM}}/tps/i" + std::to_string(r.next(4)) + "/T1" +
           std::to_string(r.next(100000)) + ".png) no-repeat " + std::to_string(r.next(200)) + "px 0;}\n";
  }
  return out;
}

// Writes made-up script modules inside one wrapping function until `size` is reached, then closes
// the wrapper, so the result is somewhat longer than `size`. Different seeds give the head and the
// footer different text.
std::string makeScript(unsigned seed, std::size_t size) {
  Lcg r{seed};
  std::string out = "(function(S){var D=S.DOM,E=S.Event;\n";
  int n = 0;
  while (out.size() < size) {
    // The running number keeps module names apart even when word gives the same pair twice.
    const std::string name = "m" + std::to_string(n++);
    out += "S.add(\"shop/" + word(r) + "/" + name + "\",function(S,D,E){var cfg={id:" + std::to_string(r.next(99999)) +
           ",cls:\"" + word(r) + "\",delay:" + std::to_string(r.next(3000)) + "};function init(el){if(!el){return;}" +
           "D.addClass(el,cfg.cls);E.on(el,\"mouseenter\",function(){D.toggleClass(el,\"hover\");});" +
           "S.later(function(){D.css(el,\"height\"," + std::to_string(r.next(600)) + "+\"px\");},cfg.delay);}" +
           "return{init:init,cfg:cfg};},{requires:[\"dom\",\"event\"]});\n";
  }
  out += "})(KISSY);\n";
  return out;
}

// Lists the category groups, then a fixed row of links. One counter runs through both loops, so no
// two addresses share a number: with five sub-categories in all, they get market/1.htm to
// market/5.htm and the first fixed link is about/6.htm. Each row of the table must have at least
// its group name in cell 0, which is written as a heading without a link.
std::string makeFooterLinks(const ShopData& d) {
  std::string out;
  int n = 0;
  for (const auto& group : d.categories) {
    out += "    <dl class=\"footer-group\"><dt>" + group[0] + "</dt>\n";
    for (std::size_t i = 1; i < group.size(); ++i) {
      out += "      <dd><a href=\"http://www.{{SIM}}/market/" + std::to_string(++n) + ".htm\" target=\"_top\">" +
             group[i] + "</a></dd>\n";
    }
    out += "    </dl>\n";
  }
  for (const char* link : {"关于淘宝", "合作伙伴", "营销中心", "廉正举报", "联系客服", "开放平台", "诚征英才",
                           "联系我们", "网站地图", "法律声明", "知识产权", "隐私权政策"}) {
    out +=
        "    <a href=\"http://www.{{SIM}}/about/" + std::to_string(++n) + ".htm\" target=\"_top\">" + link + "</a>\n";
  }
  return out;
}

// Reads the templates and builds the generated furniture in one go. A missing file doesn't stop
// it: readText gives an empty text, and the pages made from it come out short or blank.
std::shared_ptr<const ShopData> loadData(const std::string& dataDir) {
  auto d = std::make_shared<ShopData>();
  const std::string dir = dataDir + "/shops/";
  for (const auto& row : readTable(dir + "catalogue.txt")) {
    // A row with any other number of cells is passed over without a message, so a "|" inside an
    // item's name would drop that item from the catalogue.
    if (row.size() == 3) d->items.push_back({row[0], row[1], row[2]});
  }
  d->categories = readTable(dir + "categories.txt");
  d->frame = readText(dir + "frame.html");
  d->listing = readText(dir + "listing.html");
  d->listingEmpty = readText(dir + "listing-empty.html");
  d->itemPage = readText(dir + "item-page.html");
  const char* const names[4] = {"item-ordinary.html", "item-shopfront.html", "item-street.html", "item-mall.html"};
  for (int i = 0; i < 4; ++i) d->itemTemplates[i] = readText(dir + names[i]);
  d->style = makeStyle();
  d->headScript = makeScript(11, 60000);
  // Must come after the categories are read, since the links are made from them.
  d->footerLinks = makeFooterLinks(*d);
  d->footerScript = makeScript(23, 70000);
  return d;
}

// Loaded once per data folder.
std::shared_ptr<const ShopData> dataFor(const std::string& dataDir) {
  // Static, so every simulator in the process that uses the same folder shares one copy. Files
  // changed after the first load are not read again.
  static std::mutex mutex;
  static std::map<std::string, std::shared_ptr<const ShopData>> loaded;
  // Held during the load too, so a second thread asking for the same folder waits for the first
  // one's result and does not read the files again.
  std::lock_guard lock(mutex);
  auto& slot = loaded[dataDir];
  if (!slot) slot = loadData(dataDir);
  return slot;
}

// What a host label asks for. parseShop fills it anew for each request and the page functions read
// it; the defaults hold wherever the label says nothing.
struct ShopSpec {
  int layout = 1;  // 1..4
  int pageTotal = 2;
  int perPage = 10;
  // Pages are counted from 1, so 0 means that no page loses its grid.
  int noGridPage = 0;
  bool hostile = false;
  // The growing shop lists these instead of the catalogue.
  bool ownStock = false;
  // Read only when ownStock is set. Unlike the catalogue, which is repeated as often as needed,
  // this list ends: itemsOf stops after its last item.
  std::vector<CatalogueItem> stock;
};

// The growing shop: it starts with the first kGrowStart catalogue items and
// changes only when a test or the demo asks it to (see shops.h).
constexpr std::size_t kGrowStart = 10;
// The mutex guards the three other fields. listing takes it itself, so a caller that already holds
// it must not call listing; the control route locks it directly and touches the fields on its own.
struct GrowingShop {
  std::mutex mutex;
  std::size_t size = kGrowStart;
  std::map<std::string, std::string> prices;  // id -> listing price now
  // Ids are stored without checking that they exist; one that is not in the catalogue has no
  // effect.
  std::set<std::string> delisted;

  // Returns a snapshot that can be rendered without the lock. Delisted items still use up their
  // place in `size`: with size 10 and one of the first ten delisted, nine items come back and the
  // eleventh does not move up. `size` may grow past the catalogue, hence the min.
  std::vector<CatalogueItem> listing(const std::vector<CatalogueItem>& catalogue) {
    std::lock_guard lock(mutex);
    std::vector<CatalogueItem> items;
    for (std::size_t i = 0; i < std::min(size, catalogue.size()); ++i) {
      // A copy, because the catalogue is shared with other pages and must keep its own price.
      CatalogueItem item = catalogue[i];
      if (delisted.count(item.id) != 0) continue;
      if (auto p = prices.find(item.id); p != prices.end()) item.price = p->second;
      items.push_back(item);
    }
    return items;
  }
};

// Turns a host label into a spec, or returns false for a label that names no shop. The special
// names are tried first, and the numbered form with its options last. `spec` is expected to arrive
// with its default values.
bool parseShop(const std::string& label, ShopSpec& spec) {
  if (const auto ids = bigShopIds(label)) {
    spec.ownStock = true;
    spec.perPage = kBigShopPerPage;
    // Rounds up, so a partly filled last page counts: 2050 items at 40 to a page give (2050 + 39)
    // / 40 = 52 pages, the last with 10 items. A shop of no items still has one page.
    spec.pageTotal = std::max(1, (ids->count + kBigShopPerPage - 1) / kBigShopPerPage);
    for (long id = ids->first; id < ids->first + ids->count; ++id) {
      spec.stock.push_back({std::to_string(id), bigShopItemName(id), bigShopItemPrice(id)});
    }
    return true;
  }
  // Sets no stock, because the label alone doesn't tell what is listed now; the request handlers
  // add it through stockUp. shopListingPage has no such step and shows ten items from the
  // catalogue for this label.
  if (label == "shopgrow") {
    spec.pageTotal = 1;
    return true;
  }
  if (label == "shophostile") {
    spec.hostile = true;
    spec.pageTotal = 1;
    return true;
  }
  // Options may come in any order and number. The limit of five digits keeps each value within
  // what stoi can hold, so the conversion below cannot overflow.
  static const std::regex form("shop([1-4])((?:-[tng][0-9]{1,5})*)");
  std::smatch m;
  if (!std::regex_match(label, m, form)) return false;
  spec.layout = m[1].str()[0] - '0';
  static const int defaultTotals[4] = {2, 7, 1, 2};
  spec.pageTotal = defaultTotals[spec.layout - 1];
  static const std::regex option("-([tng])([0-9]+)");
  const std::string options = m[2].str();
  // Options are applied from left to right and the last of a kind wins: "shop2-t3-n5-t4" gives
  // layout 2, 4 pages and 5 items a page. A total of 0 leaves no page with a grid, and 0 items a
  // page gives an empty grid.
  for (std::sregex_iterator it(options.begin(), options.end(), option), end; it != end; ++it) {
    const int value = std::stoi((*it)[2].str());
    switch ((*it)[1].str()[0]) {
      case 't':
        spec.pageTotal = value;
        break;
      case 'n':
        spec.perPage = value;
        break;
      // Can only be "g" here, since the expression above lets no other letter through.
      default:
        spec.noGridPage = value;
        break;
    }
  }
  return true;
}

// The text before the first dot: "shop2-t3.fenlio.localhost:8080" gives "shop2-t3". A host without
// a dot is returned whole and a missing header gives an empty label, which parseShop turns down.
std::string labelOf(const httplib::Request& req) {
  const std::string host = req.get_header_value("Host");
  return host.substr(0, host.find('.'));
}

// A parameter that is absent and one that is empty look the same to the callers, which take both
// as "not given".
std::string param(const httplib::Request& req, const std::string& name) {
  return req.has_param(name) ? req.get_param_value(name) : std::string();
}

// A category's items start elsewhere in the catalogue than the shop's.
std::size_t categoryOffset(const std::string& category) {
  // A simple base-31 hash; overflow just wraps, as the type is unsigned.
  std::size_t h = 0;
  for (char c : category) h = h * 31 + static_cast<unsigned char>(c);
  // The whole shop starts at 0 and a category at 1 to 19, so in a catalogue of 20 items no
  // category starts where the shop does. Category "12" hashes to 49 * 31 + 50 = 1569, and 1 + 1569
  // % 19 = 12.
  return category.empty() ? 0 : 1 + h % 19;
}

// Writes the links in four address forms, so that a crawler meets every way of naming a category
// that the listing handler understands. Groups and sub-categories share one counter from 100,
// which keeps their ids distinct. {{SHOP_HOST}} is left for the second fill in page.
std::string categoryMenu(const ShopData& d) {
  std::string out;
  int key = 100;
  for (const auto& group : d.categories) {
    out +=
        "        <li class=\"cat fst-cat\"><h4 class=\"cat-hd\"><a class=\"cat-name fst-cat-name\" "
        "href=\"http://{{SHOP_HOST}}/category-" +
        std::to_string(key++) + ".htm\">" + group[0] +
        "</a></h4>\n"
        "          <ul class=\"cat-bd\">\n";
    for (std::size_t i = 1; i < group.size(); ++i) {
      const std::string k = std::to_string(key++);
      std::string href;
      // `key` has already moved on, so the form follows k + 1: 101 gives 102 % 4 = 2 and the
      // address category-101.htm, 102 gives the categoryp form, 103 scid and 104 catId.
      switch (key % 4) {
        case 0:
          href = "http://{{SHOP_HOST}}/search.htm?search=y&amp;scid=" + k + "&amp;viewType=grid";
          break;
        case 1:
          href = "http://{{SHOP_HOST}}/search.htm?search=y&amp;catId=" + k + "&amp;orderType=_hotsell";
          break;
        case 2:
          href = "http://{{SHOP_HOST}}/category-" + k + ".htm";
          break;
        default:
          href =
              "http://{{SHOP_HOST}}/search.htm?search=y&amp;searcy_type=item&amp;s_from=newHeader&amp;categoryp=" + k;
      }
      out += "            <li class=\"cat snd-cat\"><a class=\"cat-name snd-cat-name\" href=\"" + href + "\">" +
             group[i] + "</a></li>\n";
    }
    out += "          </ul>\n        </li>\n";
  }
  return out;
}

// Layouts 2 and 4 mark up the "2/7" text differently from 1 and 3, so a reader of the page has to
// know both shapes.
std::string pagerTop(int layout, int page, int total) {
  const std::string text = std::to_string(page) + "/" + std::to_string(total);
  if (layout == 2 || layout == 4) return "<p class=\"ui-page-s\"><b class=\"ui-page-s-len\">" + text + "</b></p>";
  return "<span class=\"page-info\">" + text + "</span>";
}

// Links the pages up to two away from the current one, cut off at both ends, plus previous and
// next where they exist. Page 4 of 7 shows 2 to 6 with 4 unlinked; page 1 of 7 shows 1 to 3 and no
// previous link. `base` must end just before the page number, which is appended to it.
std::string pagerLinks(int page, int total, const std::string& base) {
  std::string out = "        ";
  if (page > 1) out += "<a class=\"page-prev\" href=\"" + base + std::to_string(page - 1) + "\">上一页</a>";
  for (int p = std::max(1, page - 2); p <= std::min(total, page + 2); ++p) {
    out += p == page ? "<span class=\"page-cur\">" + std::to_string(p) + "</span>"
                     : "<a href=\"" + base + std::to_string(p) + "\">" + std::to_string(p) + "</a>";
  }
  if (page < total) out += "<a class=\"page-next\" href=\"" + base + std::to_string(page + 1) + "\">下一页</a>";
  return out + "\n";
}

// Builds about two megabytes, more than five thousand rows. Every row opens a tag and a quoted
// attribute and closes neither, so a parser that searches ahead for the end of each link has a
// long way to go from every start.
std::string hostileGrid() {
  std::string out;
  const char* const openings[] = {
      "<a target=\"_blank\" href=\"http://item.{{SIM}}/item.htm?id=1000001",
      "<a class=\"item-name\" href=\"http://item.{{SIM}}/item.htm?id=1000002",
      "<a title=\"",
      "<a class=\"item-name\" data-x=\"1\" href=\"http://detail.{{SIM}}/item.htm?id=1000004&",
  };
  int n = 0;
  while (out.size() < 2000000) out += std::string(openings[n++ % 4]) + std::string(300, 'x') + "\n";
  return out;
}

// Assembles a full shop page in three steps whose order matters: blocks into the frame, then the
// values those blocks refer to, then the addresses. The result is GBK bytes, ready to be sent.
std::string page(const Simulator& sim, const ShopData& d, const std::string& label, const ShopSpec& spec,
                 const std::string& listing, const std::string& pageType) {
  const std::string shopHost = label + ".{{SIM}}";
  std::string html = fill(d.frame, {{"LISTING", listing},
                                    {"CATEGORY_MENU", categoryMenu(d)},
                                    {"STYLE", d.style},
                                    {"HEAD_SCRIPT", d.headScript},
                                    {"FOOTER_LINKS", d.footerLinks},
                                    {"FOOTER_SCRIPT", d.footerScript}});
  // Has to be a second pass, because the menu and the pager put in above bring their own
  // {{SHOP_HOST}} markers. That value in turn contains {{SIM}}, so expand must come later still.
  html = fill(html, {{"TITLE", "首页-模拟店铺" + std::to_string(spec.layout) + "号-淘宝网"},
                     {"SHOP_NAME", "模拟店铺" + std::to_string(spec.layout) + "号"},
                     {"SHOP_HOST", shopHost},
                     {"SHOP_ID", std::to_string(6000000 + spec.layout)},
                     {"USER_ID", std::to_string(70000000 + spec.layout)},
                     {"PAGE_TYPE", pageType},
                     {"SKIN", "skin" + std::to_string(spec.layout)},
                     {"BODY_CLASS", "shop-layout-" + std::to_string(spec.layout)}});
  // Conversion comes last, since the templates, the values and the markers are all handled as
  // UTF-8 until then.
  return text::utf8ToGbk(sim.expand(html));
}

// Renders `count` items starting at the zero-based position `first`. The catalogue wraps around:
// with 20 items, a start at 12 and a count of 10, positions 12 to 19 are followed by items 0 and
// 1. A shop's own stock stops at its end, so its last page can be shorter.
std::string itemsOf(const ShopData& d, const ShopSpec& spec, std::size_t first, int count) {
  std::string out;
  const std::vector<CatalogueItem>& items = spec.ownStock ? spec.stock : d.items;
  // The check for an empty list also protects the modulo below from dividing by zero.
  for (int i = 0; i < count && !items.empty(); ++i) {
    const std::size_t index = first + static_cast<std::size_t>(i);
    if (spec.ownStock && index >= items.size()) break;
    const CatalogueItem& item = items[index % items.size()];
    // The figures come from the position and not from chance, so a page is the same each time. The
    // position is not wrapped here: in a catalogue of 20, item 0 shows 17 sold at position 0, but
    // 17 + 740 = 757 when it comes round again at position 20.
    out +=
        fill(d.itemTemplates[spec.layout - 1], {{"ID", item.id},
                                                {"NAME", item.name},
                                                {"PRICE", item.price},
                                                {"ITEM_HOST", "item.{{SIM}}"},
                                                {"MALL_HOST", "detail.{{SIM}}"},
                                                {"PIC", std::to_string(1 + index % 4)},
                                                {"SOLD", std::to_string(17 + (index * 37) % 900)},
                                                {"RATES", std::to_string(3 + (index * 13) % 400)},
                                                {"RN", text::hexLower(item.id.substr(item.id.size() - 4)) + "e0c4"}});
  }
  return out;
}

// Chooses between the grid and the empty listing, then wraps the result with page. A page number
// of 0, which the handler uses for unreadable input, falls outside the range and gets the empty
// listing.
std::string listingPage(const Simulator& sim, const ShopData& d, const std::string& label, const ShopSpec& spec,
                        const std::string& category, int pageNumber) {
  std::string listing;
  // The hostile shop has its grid on every page number, so it skips the range test.
  const bool hasGrid =
      spec.hostile || (pageNumber >= 1 && pageNumber <= spec.pageTotal && pageNumber != spec.noGridPage);
  if (!hasGrid) {
    listing = d.listingEmpty;
  } else {
    const std::string base = category.empty() ? "http://{{SHOP_HOST}}/search.htm?&amp;pageNum="
                                              : "http://{{SHOP_HOST}}/search.htm?&amp;search=y&amp;catId=" + category +
                                                    "&amp;viewType=grid&amp;orderType=_hotsell&amp;pageNum=";
    // Page 3 at 10 to a page starts at position 20, and a category moves that on by its offset.
    // The hostile grid doesn't use this value, so a page number of 0 does no harm there.
    const std::size_t first =
        categoryOffset(category) + static_cast<std::size_t>(pageNumber - 1) * static_cast<std::size_t>(spec.perPage);
    static const char* const gridClasses[4] = {"grid-normal", "shop-hesper-grid", "street-grid", "tmall-grid"};
    listing = fill(d.listing, {{"COUNT", std::to_string(spec.pageTotal * spec.perPage)},
                               {"PAGER_TOP", pagerTop(spec.layout, pageNumber, spec.pageTotal)},
                               {"GRID_CLASS", gridClasses[spec.layout - 1]},
                               {"ITEMS", spec.hostile ? hostileGrid() : itemsOf(d, spec, first, spec.perPage)},
                               {"PAGER_LINKS", pagerLinks(pageNumber, spec.pageTotal, base)},
                               {"TOTAL", std::to_string(spec.pageTotal)},
                               {"PAGE", std::to_string(pageNumber)}});
  }
  return page(sim, d, label, spec, listing, category.empty() ? "search" : "category");
}

// Shows the first four items of the shop's stock or of the catalogue, with no pager. The hostile
// shop's home page has none, so its broken links stay on the listing.
std::string homePage(const Simulator& sim, const ShopData& d, const std::string& label, const ShopSpec& spec) {
  const std::string listing = "    <div class=\"shop-recommend\"><h3>掌柜推荐</h3>\n" +
                              (spec.hostile ? std::string() : itemsOf(d, spec, 0, 4)) + "    </div>\n";
  return page(sim, d, label, spec, listing, "home");
}

// Builds an item page in the variant asked for; an empty `form` or `title` means the usual one for
// the mall or the marketplace. Any other unknown form writes the id neither into the script nor
// into the hidden input.
std::string itemPage(const Simulator& sim, const ShopData& d, const CatalogueItem& item, bool mall,
                     const std::string& form, const std::string& title) {
  const std::string suffix = mall ? "-天猫Tmall.com" : "-淘宝网";
  std::string titleElement = "<title>" + item.name + suffix + "</title>";
  // title=1 keeps the plain tag even on the mall, since the default applies only when nothing was
  // asked for.
  if (title == "2" || (title.empty() && mall)) titleElement = "<title >" + item.name + suffix + "</title>";
  if (title == "empty") titleElement = "<title></title>";
  const std::string f = form.empty() ? (mall ? "2" : "1") : form;
  // The script block is written for every form; with form 3 it just lacks the item and seller ids,
  // and the item id stands in the hidden input.
  std::string idScript = "var g_config={appId:1,shopId:\"6000001\",";
  std::string idForm;
  if (f == "1") idScript += "itemId:\"" + item.id + "\",sellerId:\"70000001\",";
  if (f == "2") idScript += "itemId:'" + item.id + "',sellerId:'70000001',";
  if (f == "3") idForm = "      <input type=\"hidden\" name=\"item_id\" value=\"" + item.id + "\"/>";
  idScript += "valMode:0};";
  const std::string html = fill(d.itemPage, {{"TITLE_ELEMENT", titleElement},
                                             {"ID_SCRIPT", idScript},
                                             {"ID_FORM", idForm},
                                             {"NAME", item.name},
                                             {"PRICE", item.price},
                                             {"SOLD", "128"},
                                             {"STYLE", d.style},
                                             {"HEAD_SCRIPT", d.headScript},
                                             {"FOOTER_SCRIPT", d.footerScript},
                                             {"BODY_CLASS", mall ? "tmall-detail" : "taobao-detail"}});
  return text::utf8ToGbk(sim.expand(html));
}

// Pages already made for this simulator: a crawl asks for the same pages
// again and again, and making a page costs more than serving it.
class PageCache {
 public:
  // Looks up under the lock but calls `make` without it, so a slow page doesn't hold up requests
  // for others. Two threads that miss together both make the page; the first one stored stays, so
  // `make` must give the same text for the same key. Callers get a copy, which clearing the cache
  // doesn't touch.
  template <typename Make>
  std::string get(const std::string& key, Make make) {
    {
      std::lock_guard lock(mutex_);
      const auto it = pages_.find(key);
      if (it != pages_.end()) return it->second;
    }
    std::string page = make();
    std::lock_guard lock(mutex_);
    // Drops everything at the limit, which needs no record of use; pages still wanted are simply
    // made again.
    if (pages_.size() >= kMaxPages) pages_.clear();
    pages_.emplace(key, page);
    return page;
  }

 private:
  static constexpr std::size_t kMaxPages = 300;
  std::mutex mutex_;
  std::map<std::string, std::string> pages_;
};

// Every answer of the shops leaves through here. The body must already be GBK, as the content type
// says so. The fault comes last because it may replace the status or cut the body that was just
// set, and the configured latency is waited out there as well.
void send(Simulator& sim, httplib::Response& res, const std::string& body, int status = 200) {
  res.status = status;
  res.set_content(body, "text/html; charset=gbk");
  sim.applyFault(sim.fault(), res);
}

}  // namespace

// Renders the page directly, without the cache, faults or latency of a request. Call it once the
// simulator has started, because the addresses in the page carry its port.
std::string shopListingPage(const Simulator& sim, const std::string& hostLabel, const std::string& category,
                            int pageNumber) {
  ShopSpec spec;
  if (!parseShop(hostLabel, spec)) return {};
  const auto d = dataFor(sim.options().dataDir);
  return listingPage(sim, *d, hostLabel, spec, category, pageNumber);
}

// Registers the routes. The data, the cache and the growing shop are held by the handlers as
// shared pointers, so they live as long as the routes do; the simulator is held by reference.
void installShops(Simulator& sim) {
  const auto d = dataFor(sim.options().dataDir);
  // One for each simulator, because the stored pages contain that simulator's port.
  const auto cache = std::make_shared<PageCache>();
  const auto growing = std::make_shared<GrowingShop>();
  // The growing shop's listing as it stands now.
  auto stockUp = [d, growing](const std::string& label, ShopSpec& spec) {
    // Returns whether the label is the growing shop, which the listing handler uses to pass by the
    // cache. It runs after parseShop and replaces the stock and page size set there.
    if (label != "shopgrow") return false;
    spec.ownStock = true;
    spec.stock = growing->listing(d->items);
    // All items go on the single page, however many are listed; the minimum of 1 covers a shop
    // with everything delisted.
    spec.perPage = static_cast<int>(std::max<std::size_t>(1, spec.stock.size()));
    return true;
  };

  // Makes the handler for both item hosts; `mall` picks the defaults.
  auto itemHandler = [&sim, d](bool mall) {
    return [&sim, d, mall](const httplib::Request& req, httplib::Response& res) {
      const std::string id = param(req, "id");
      // Looks in the catalogue itself, so a price set or an item delisted in the growing shop
      // changes its listing and not the item's own page.
      for (const CatalogueItem& item : d->items) {
        if (item.id != id) continue;
        send(sim, res, itemPage(sim, *d, item, mall, param(req, "form"), param(req, "title")));
        return;
      }
      send(sim, res,
           text::utf8ToGbk("<html><head><title>宝贝不存在</title></"
                           "head><body>很抱歉，您查看的宝贝不存在，可能已下架或者被转移。</body></html>"),
           404);
    };
  };
  sim.route("GET", "item", "/item\\.htm", itemHandler(false));
  sim.route("GET", "detail", "/item\\.htm", itemHandler(true));

  sim.route("GET", "shop*", "/(index\\.htm)?", [&sim, d, stockUp](const httplib::Request& req, httplib::Response& res) {
    ShopSpec spec;
    const std::string label = labelOf(req);
    if (!parseShop(label, spec)) return send(sim, res, text::utf8ToGbk("<html><body>店铺不存在</body></html>"), 404);
    stockUp(label, spec);
    send(sim, res, homePage(sim, *d, label, spec));
  });
  // The growing shop's controls: /sim/grow?by=N lists N more catalogue
  // items, /sim/price?id=ID&price=P lists an item at another price,
  // /sim/delist?id=ID takes it off the listing, /sim/reset starts over.
  sim.route("GET", "shopgrow", "/sim/(grow|price|delist|reset)",
            [&sim, growing](const httplib::Request& req, httplib::Response& res) {
              // Taken for the whole request, so the count in the answer is the one this request
              // left behind.
              std::lock_guard lock(growing->mutex);
              if (req.path == "/sim/grow") {
                const std::string by = param(req, "by");
                // At most three digits keep stoi in range. A missing or unreadable value counts as
                // 1, and so does one of four digits: by=5 takes the shop from 10 to 15, by=1000 to
                // 11.
                const bool number = !by.empty() && by.size() <= 3 && by.find_first_not_of("0123456789") == std::string::npos;
                growing->size += number ? static_cast<std::size_t>(std::stoi(by)) : 1;
              } else if (req.path == "/sim/price") {
                growing->prices[param(req, "id")] = param(req, "price");
              } else if (req.path == "/sim/delist") {
                growing->delisted.insert(param(req, "id"));
              } else {
                growing->size = kGrowStart;
                growing->prices.clear();
                growing->delisted.clear();
              }
              // The count is `size` itself; delisted items are not taken off, and it can exceed
              // the catalogue.
              send(sim, res, "listed " + std::to_string(growing->size) + "\n");
            });
  // Serves both listing addresses. The category is taken from the first parameter that is not
  // empty, in the order scid, catId, categoryp, and a number in the path overrides them all.
  auto listing = [&sim, d, cache, stockUp](const httplib::Request& req, httplib::Response& res) {
    ShopSpec spec;
    const std::string label = labelOf(req);
    if (!parseShop(label, spec)) return send(sim, res, text::utf8ToGbk("<html><body>店铺不存在</body></html>"), 404);
    const bool grows = stockUp(label, spec);
    std::string category = param(req, "scid");
    if (category.empty()) category = param(req, "catId");
    if (category.empty()) category = param(req, "categoryp");
    static const std::regex categoryPath("/category-([0-9]+)\\.htm");
    std::smatch m;
    if (std::regex_match(req.path, m, categoryPath)) category = m[1].str();
    const std::string pageText = param(req, "pageNum");
    int pageNumber = 1;
    if (!pageText.empty()) {
      // No pageNum means page 1, while text such as "abc" or more than six digits becomes 0, the
      // page without a grid.
      pageNumber = pageText.size() <= 6 && pageText.find_first_not_of("0123456789") == std::string::npos
                       ? std::stoi(pageText)
                       : 0;
    }
    // The label holds the layout and all options, so together with category and page it settles
    // the content, as in "shop2-t3|12|1".
    const std::string key = label + "|" + category + "|" + std::to_string(pageNumber);
    // The growing shop changes between requests, and a stored page would go on showing the old
    // listing.
    if (grows) return send(sim, res, listingPage(sim, *d, label, spec, category, pageNumber));
    // The cache holds the page before any fault; send spoils only the copy that goes out.
    send(sim, res, cache->get(key, [&] { return listingPage(sim, *d, label, spec, category, pageNumber); }));
  };
  sim.route("GET", "shop*", "/search\\.htm", listing);
  sim.route("GET", "shop*", "/category-([0-9]+)\\.htm", listing);
}

}  // namespace fenlio::sim
