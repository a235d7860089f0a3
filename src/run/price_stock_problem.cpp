// Whether the page's price, stock and rules let a run start.
#include "run/batch_run.h"

#include "rules/rules.h"

namespace fenlio::engine {

const char* const kBadPercentageMessage = "“价格调整”的百分比不是大于0的数字，请在配置页改正后再生成数据包！";
const char* const kBadStockMessage = "“库存统一为”的数量不是0或正整数，请在配置页改正后再生成数据包！";
const char* const kBadRulesMessage = "价格与文字规则有误：";

namespace {

bool isPositiveNumber(const std::string& s) {
  // Digits with at most one decimal point, nothing else, and not zero.
  bool digit = false;
  bool point = false;
  bool nonZero = false;
  for (const char c : s) {
    if (c >= '0' && c <= '9') {
      digit = true;
      nonZero = nonZero || c != '0';
    } else if (c == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  return digit && nonZero;
}

bool isWholeNumber(const std::string& s) {
  if (s.empty()) return false;
  for (const char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> priceStockProblem(const SettingsPage& page) {
  // The tiers take the percentage's place while they are on.
  if (page.priceAdjust && !page.rules.priceRuleOn && !isPositiveNumber(page.price)) {
    return std::string(kBadPercentageMessage);
  }
  if (page.unifiedStock && !isWholeNumber(page.stock)) return std::string(kBadStockMessage);
  const rules::ParsedRules parsed = rules::parseRules(page.rules);
  if (!parsed.ok()) return kBadRulesMessage + parsed.problems.front().message;
  return std::nullopt;
}

}  // namespace fenlio::engine
