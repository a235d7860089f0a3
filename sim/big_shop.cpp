/*
 * Turns a big-shop host label into a run of consecutive item ids and derives an item's name, price
 * and gateway answer from its id, so nothing is stored per item. The label parser and the answer
 * keep to the same id range, so an id that is listed can also be answered.
 */
#include "sim/big_shop.h"

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>

#include "base/text.h"

namespace fenlio::sim {

std::optional<BigShopIds> bigShopIds(const std::string& hostLabel) {
  static const std::regex form("shopbig(?:-n([0-9]{1,5})(?:-f([0-9]{1,5}))?)?");
  std::smatch m;
  if (!std::regex_match(hostLabel, m, form)) return std::nullopt;
  // Every id listed stays among those the gateway answers.
  const int from = m[2].matched ? std::clamp(std::stoi(m[2].str()), 1, kBigShopMaxItems) : 1;
  const int n = m[1].matched ? std::stoi(m[1].str()) : kBigShopItems;
  // "shopbig-n5-f99999" gives first id 3099999 and count 1: min(5, 99999 - 99999 + 1) cuts the run
  // at the last id answered.
  return BigShopIds{kBigShopFirstId + from - 1, std::min(n, kBigShopMaxItems - from + 1)};
}

std::string bigShopItemName(long id) { return "模拟大店 新款宝贝 第" + std::to_string(id - kBigShopFirstId + 1) + "号"; }

std::string bigShopItemPrice(long id) { return std::to_string(10 + id % 90) + ".00"; }

std::string bigShopAnswer(const Simulator& sim, const std::string& itemId) {
  // Exactly seven digits, so std::stol can neither throw nor overflow.
  if (itemId.size() != 7 || itemId.find_first_not_of("0123456789") != std::string::npos) return {};
  const long id = std::stol(itemId);
  if (id < kBigShopFirstId || id >= kBigShopFirstId + kBigShopMaxItems) return {};
  std::ifstream in(sim.options().dataDir + "/items/big-shop-item.xml.in", std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  // The template is GBK; the values put in are ASCII but for the name.
  std::string body = text::replaceAll(bytes.str(), "{{ID}}", itemId);
  body = text::replaceAll(body, "{{PRICE}}", bigShopItemPrice(id));
  body = text::replaceAll(body, "{{TITLE}}", text::utf8ToGbk(bigShopItemName(id)));
  return sim.expand(body);
}

}  // namespace fenlio::sim
