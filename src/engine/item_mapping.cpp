#include "engine/item_mapping.h"

#include "base/text.h"

namespace fenlio::engine {
namespace {

constexpr std::string_view kItem = "item_get_response/item/";
constexpr std::string_view kFullWidthBlank = "\xE3\x80\x80";

// `name` may itself be a path below the item node, such as "location/state".
std::string field(const ResponseDocument& doc, std::string_view name) {
  std::string path(kItem);
  path.append(name);
  return doc.text(path);
}

std::string_view fieldView(const ResponseDocument& doc, std::string_view name) {
  std::string path(kItem);
  path.append(name);
  return doc.textView(path);
}

std::string progress(int workerIndex, const char* verb, int rowNumber, int total, const char* tail) {
  return "线程：" + std::to_string(workerIndex) + verb + std::to_string(rowNumber) + "/" + std::to_string(total) + tail;
}

// The two codes swap with the layout: "seller" is 2 in layout 4 and 1 otherwise, "buyer" the
// reverse. An unknown value passes through unchanged.
std::string codeFreightPayer(const std::string& payer, int layout) {
  if (payer.empty()) return "0";
  if (payer == "seller") return layout == 4 ? "2" : "1";
  if (payer == "buyer") return layout == 4 ? "1" : "2";
  return payer;
}

std::string closeProps(std::string props) {
  if (props.rfind(';') != 0) props += ';';
  return props;
}

std::string uploadStatus(const std::string& status) {
  if (status == "onsale") return "200";
  if (status.empty()) return "100";
  return status;
}

// Each key is written with its ":" and ";" even when its node reads as empty, so an answer without
// these nodes still gives "contact:;design_code:;" and so on, in the fixed order of the list.
std::string foodSecurity(const ResponseDocument& doc) {
  static constexpr const char* kKeys[] = {
      "contact",          "design_code",  "factory",        "factory_site",     "food_additive",      "mix",
      "period",           "plan_storage", "prd_license_no", "product_date_end", "product_date_start", "stock_date_end",
      "stock_date_start", "supplier"};
  std::string joined;
  for (const char* key : kKeys) {
    joined += key;
    joined += ':';
    joined += field(doc, std::string("food_security/") + key);
    joined += ';';
  }
  // One replacement over the joined text is enough: keys and separators hold no comma, so only
  // values change.
  return text::replaceAll(joined, ",", "，");
}

// Removes ordinary and full-width blanks in any mixture. The full-width one is three bytes in
// UTF-8 and goes as a unit. The result is a view into the caller's text, which must outlive it.
std::string_view trimLeadingBlanks(std::string_view s) {
  for (;;) {
    if (text::startsWith(s, " "))
      s.remove_prefix(1);
    else if (text::startsWith(s, kFullWidthBlank))
      s.remove_prefix(kFullWidthBlank.size());
    else
      return s;
  }
}

// `combination` 0 is the item's own price.
std::string writtenPrice(const std::string& listed, const MappingSettings& settings, const std::string& itemId,
                         int combination, RunLog& log) {
  rules::PriceResult r = rules::writtenPrice(listed, settings.rules.price, settings.priceAdjust, settings.percentage);
  if (!r.kept.empty()) {
    log.append("  宝贝 " + itemId + " 的价格" +
               (combination > 0 ? "（第 " + std::to_string(combination) + " 个销售属性组合）" : std::string()) +
               "没有按规则计算：" + r.kept + "，保留原价 " + listed + "\r\n");
  }
  return std::move(r.text);
}

// The combinations are visited from the last to the first, each entry put in
// front of the text so far and the whole then trimmed of blanks. Every entry
// holds ":" and ends with ";", so that trim only ever removes the leading
// blanks of the entry just put in front; appending the entries in document
// order with those blanks removed gives the same text without re-copying it
// for every combination.
std::string combinations(const ResponseDocument& doc, const MappingSettings& settings, const std::string& itemId,
                         RunLog& log) {
  const std::string base = std::string(kItem) + "skus/@";
  const int n = doc.childCount(std::string(kItem) + "skus");
  std::string out;
  for (int k = 1; k <= n; ++k) {
    const std::string at = base + std::to_string(k);
    const std::string price = writtenPrice(doc.text(at + "/price"), settings, itemId, k, log);
    std::string quantity = doc.text(at + "/quantity");
    // The typed stock overrides the quantity of combinations only; mapItem takes the item's own
    // num from the answer.
    if (settings.unifiedStock) quantity = settings.stock;
    // Price 12.5, quantity 3, outer id A1 and properties 1:2 give "12.5:3:A1:1:2;". The entry
    // needs a name of its own because the trimmed view appended below points into it.
    const std::string entry =
        price + ":" + quantity + ":" + doc.text(at + "/outer_id") + ":" + doc.text(at + "/properties") + ";";
    out.append(trimLeadingBlanks(entry));
  }
  // Added whatever came before: no combinations give ";", and one or more leave the text ending in
  // ";;".
  out += ';';
  return out;
}

std::string doubleQuotes(std::string_view s) { return text::replaceAll(s, "\"", "\"\""); }

template <typename Pairs>
std::string applyPairs(std::string value, const Pairs& pairs, bool quotesDoubled) {
  for (const auto& [search, replacement] : pairs) {
    if (search.empty()) continue;
    // The description holds its quotation marks doubled; the pair is matched
    // and inserted in that same form, so a replacement cannot leave a single
    // mark that would end its quoted field early.
    if (quotesDoubled) {
      text::replaceAllInPlace(value, doubleQuotes(search), doubleQuotes(replacement));
    } else {
      text::replaceAllInPlace(value, search, replacement);
    }
  }
  return value;
}

// The three pairs, then the seller's word edits.
std::string applyReplacements(std::string value, const MappingSettings& settings, bool quotesDoubled) {
  value = applyPairs(std::move(value), settings.replacements, quotesDoubled);
  return applyPairs(std::move(value), settings.rules.words.edits(), quotesDoubled);
}

}  // namespace

MappingSettings mappingSettings(const SettingsPage& page, int packageLayout) {
  MappingSettings s;
  s.priceAdjust = page.priceAdjust;
  s.percentage = page.price;
  s.unifiedStock = page.unifiedStock;
  s.stock = page.stock;
  s.layout = packageLayout == 4 ? 4 : 5;
  for (int i = 0; i < 3; ++i) s.replacements[static_cast<std::size_t>(i)] = {page.search[i], page.replace[i]};
  rules::ParsedRules parsed = rules::parseRules(page.rules);
  if (parsed.ok()) s.rules = std::move(parsed.rules);
  return s;
}

// The order of the first two steps matters: "A&amp;B" becomes "A B", whereas removing "amp;" first
// would leave "A&B". The second step then only meets an "amp;" that has no "&" before it.
std::string cleanTitle(std::string_view title) {
  std::string t = text::replaceAll(title, "&amp;", " ");
  t = text::replaceAll(t, "amp;", "");
  t = text::replaceAll(t, "&apos;", "'");
  for (const char* c : {"*", "|", "<", ">", "?"}) t = text::replaceAll(t, c, " ");
  return t;
}

std::string cleanDescription(std::string_view desc) {
  // The description goes into a quoted field: its own quotation marks are
  // doubled first, so the two marks that "&quot;" becomes are not doubled
  // again and every mark reads back as one. The commas become full-width
  // ones in the same copy: no other step makes or takes a comma, so the
  // text is the same as when they come second, and every later step only
  // shortens it, in place. A description can be most of a large answer.
  std::size_t grows = 0;
  for (const char c : desc) grows += c == '"' ? 1 : c == ',' ? 2 : 0;
  std::string d;
  d.reserve(desc.size() + grows);
  for (const char c : desc) {
    if (c == '"') {
      d += "\"\"";
    } else if (c == ',') {
      d += "，";
    } else {
      d += c;
    }
  }
  static constexpr std::pair<const char*, const char*> kSteps[] = {
      {"&quot;", "\"\""},         {"&lt;", "<"},          {"&gt;", ">"},         {"&amp;nbsp;", " "},
      {"&amp;ldquo;", "“"},       {"&amp;rdquo;", "”"},   {"&amp;hellip;", "…"}, {"&amp;mdash;", "—"},
      {"\r\n", ""},               {"\n", ""},
  };
  for (const auto& [from, to] : kSteps) text::replaceAllInPlace(d, from, to);
  return d;
}

std::string adjustPrice(std::string_view price, std::string_view percentage) {
  return rules::percentagePrice(price, percentage);
}

std::optional<std::string> bannedWord(const ResponseDocument& doc, const MappingSettings& settings) {
  if (auto word = settings.rules.words.bannedIn(field(doc, "title"))) return word;
  return settings.rules.words.bannedIn(fieldView(doc, "desc"));
}

std::string bannedLine(const std::string& word, const std::string& title, const std::string& itemId) {
  return "含有屏蔽词「" + word + "」，未复制：" + title + "（ID " + itemId + "）";
}

ItemRecord mapItem(const ResponseDocument& doc, const std::string& itemIdFromRow, const MappingSettings& settings,
                   RunLog& log, int workerIndex, int rowNumber, int total) {
  log.append(progress(workerIndex, "  开始获取 第：", rowNumber, total, " 个宝贝   基本信息！\r\n"));
  ItemRecord r;
  r.title = applyReplacements(cleanTitle(field(doc, "title")), settings, false);
  r.cid = field(doc, "cid");
  r.seller_cids = field(doc, "seller_cids");
  r.location_state = field(doc, "location/state");
  r.location_city = field(doc, "location/city");
  r.price = writtenPrice(field(doc, "price"), settings, itemIdFromRow, 0, log);
  r.num = field(doc, "num");
  r.features = field(doc, "features");
  r.item_size = field(doc, "item_size");
  r.item_weight = field(doc, "item_weight");
  r.food_security = foodSecurity(doc);
  r.valid_thru = field(doc, "valid_thru");
  r.freight_payer = codeFreightPayer(field(doc, "freight_payer"), settings.layout);
  r.ems_fee = field(doc, "ems_fee");
  r.express_fee = field(doc, "express_fee");
  r.post_fee = field(doc, "post_fee");
  r.list_time = field(doc, "list_time");
  r.props = closeProps(field(doc, "props"));
  r.modified = field(doc, "modified");
  r.approve_status = uploadStatus(field(doc, "approve_status"));
  r.has_warranty = field(doc, "has_warranty") == "true" ? "1" : "0";
  r.skus = combinations(doc, settings, itemIdFromRow, log);
  r.input_pids = field(doc, "input_pids");
  r.input_str = field(doc, "input_str");
  r.outer_id = field(doc, "outer_id");
  r.property_alias = field(doc, "property_alias") + ";";
  log.append(progress(workerIndex, "  获取成功 第：", rowNumber, total, " 个宝贝   基本信息！\r\n"));
  log.append(progress(workerIndex, "  开始获取 第：", rowNumber, total, "  个宝贝   描述信息！\r\n"));
  r.desc = applyReplacements(cleanDescription(fieldView(doc, "desc")), settings, true);
  log.append(progress(workerIndex, "  成功获取 第：", rowNumber, total, "  个宝贝   描述信息！\r\n"));
  r.num_iid = itemIdFromRow;
  return r;
}

}  // namespace fenlio::engine
