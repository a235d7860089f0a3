#include "rules/price_rule.h"

#include <tuple>

#include "base/text.h"
#include "rules/value_length.h"

namespace fenlio::rules {
namespace {

const Decimal& one() {
  // Built at the first call and shared afterwards; initialization of a local static is
  // thread-safe. The literal parses, so the optional holds a value.
  static const Decimal d = *Decimal::parse("1");
  return d;
}
const Decimal& hundred() {
  static const Decimal d = *Decimal::parse("100");
  return d;
}
// Above any price a seller lists; keeps a typo like "5000000000" out.
const Decimal& priceCeiling() {
  static const Decimal d = *Decimal::parse("100000000");
  return d;
}

std::string withoutBlanks(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c != ' ' && c != '\t') out += c;
  }
  return out;
}

// A number without sign, below the ceiling.
std::optional<Decimal> amount(std::string_view s) {
  // Decimal::parse accepts a sign, so it is refused here; otherwise "++3" would pass as an addend.
  if (s.empty() || s.front() < '0' || s.front() > '9') return std::nullopt;
  auto d = Decimal::parse(s);
  if (!d || !(*d < priceCeiling())) return std::nullopt;
  return d;
}

}  // namespace

bool Tier::contains(const Decimal& price) const { return !(price < from) && (!to || price < *to); }

std::vector<std::string> splitTiers(std::string_view tiers) {
  std::vector<std::string> out;
  for (const std::string& piece : text::splitAll(tiers, ";")) {
    std::string t = withoutBlanks(piece);
    if (!t.empty()) out.push_back(std::move(t));
  }
  return out;
}

std::optional<Tier> parseTier(std::string_view input, std::string* why) {
  const std::string t = withoutBlanks(input);
  const auto fail = [why](const char* message) -> std::optional<Tier> {
    if (why != nullptr) *why = message;
    return std::nullopt;
  };
  const std::size_t colon = t.find(':');
  if (colon == std::string::npos) return fail("缺少“:”（格式：下限-上限:*倍数+加价）");
  const std::string_view range = std::string_view(t).substr(0, colon);
  std::string_view action = std::string_view(t).substr(colon + 1);
  const std::size_t dash = range.find('-');
  if (dash == std::string_view::npos) return fail("价格区间缺少“-”");
  Tier tier;
  tier.multiplier = one();
  const auto from = amount(range.substr(0, dash));
  if (!from) return fail("下限不是价格");
  tier.from = *from;
  if (dash + 1 < range.size()) {
    const auto to = amount(range.substr(dash + 1));
    if (!to) return fail("上限不是价格");
    if (!(*from < *to)) return fail("上限必须大于下限");
    tier.to = *to;
  }
  if (!action.empty() && action.front() == '*') {
    action.remove_prefix(1);
    const std::size_t end = action.find_first_of("+-");
    const auto m = amount(action.substr(0, end));
    if (!m) return fail("倍数不是数字");
    if (!(Decimal() < *m) || hundred() < *m) return fail("倍数要大于 0、不超过 100");
    tier.multiplier = *m;
    action = end == std::string_view::npos ? std::string_view() : action.substr(end);
  }
  if (!action.empty()) {
    const char sign = action.front();
    if (sign != '+' && sign != '-') return fail("“:”后面只能是 *倍数 和 +加价 或 -减价");
    const auto a = amount(action.substr(1));
    if (!a) return fail("加价或减价不是数字");
    tier.addend = sign == '-' ? Decimal() - *a : *a;
  }
  return tier;
}

PriceRule PriceRule::parse(const RuleSettings& s, std::vector<Problem>& problems) {
  PriceRule rule;
  rule.on_ = s.priceRuleOn;
  // A text the settings file cannot keep whole is refused before its content.
  bool tooLong = false;
  for (const auto& [field, what, value] : {std::tuple{Field::Tiers, "价格档", &s.tiers}, {Field::Ending, "尾数", &s.ending},
                                           {Field::Decimals, "小数位", &s.decimals}, {Field::Minimum, "最低价", &s.minimum}}) {
    if (auto fault = tooLongFault(*value)) {
      problems.push_back({field, 0, std::string(what) + *fault});
      tooLong = true;
    }
  }
  if (tooLong) return rule;
  const std::vector<std::string> texts = splitTiers(s.tiers);
  if (texts.size() > kMaxTiers) {
    problems.push_back(
        {Field::Tiers, 0,
         "价格档最多 " + std::to_string(kMaxTiers) + " 个，现在有 " + std::to_string(texts.size()) + " 个"});
  }
  std::vector<std::size_t> entryOf;  // the text of each parsed tier
  for (std::size_t i = 0; i < texts.size(); ++i) {
    std::string why;
    const int entry = static_cast<int>(i + 1);
    auto tier = parseTier(texts[i], &why);
    if (!tier) {
      problems.push_back({Field::Tiers, entry, "第 " + std::to_string(entry) + " 档“" + texts[i] + "”：" + why});
      continue;
    }
    for (std::size_t j = 0; j < rule.tiers_.size(); ++j) {
      const Tier& other = rule.tiers_[j];
      const bool apart = (tier->to && !(other.from < *tier->to)) || (other.to && !(tier->from < *other.to));
      if (!apart) {
        const std::size_t o = entryOf[j];
        problems.push_back({Field::Tiers, entry,
                            "第 " + std::to_string(entry) + " 档“" + texts[i] + "”与第 " + std::to_string(o + 1) +
                                " 档“" + texts[o] + "”重叠"});
        break;
      }
    }
    rule.tiers_.push_back(*tier);
    entryOf.push_back(i);
  }
  for (std::size_t i = 0; i < texts.size(); ++i) rule.tiersText_ += (i > 0 ? ";" : "") + texts[i];

  const std::string ending = text::trimBlanks(s.ending);
  if (!ending.empty()) {
    if (ending.size() == 2 && ending[0] >= '0' && ending[0] <= '9' && ending[1] >= '0' && ending[1] <= '9') {
      rule.ending_ = ending;
    } else {
      problems.push_back({Field::Ending, 0, "尾数必须是两位数字，如 99，不是“" + ending + "”"});
    }
  }
  const std::string decimals = text::trimBlanks(s.decimals);
  if (!decimals.empty()) {
    if (decimals.size() == 1 && decimals[0] >= '0' && decimals[0] <= '6') {
      rule.decimals_ = decimals[0] - '0';
    } else {
      problems.push_back({Field::Decimals, 0, "小数位要是 0 到 6，不是“" + decimals + "”"});
    }
  }
  const std::string minimum = text::trimBlanks(s.minimum);
  if (!minimum.empty()) {
    rule.minimum_ = amount(minimum);
    if (!rule.minimum_) problems.push_back({Field::Minimum, 0, "最低价不是价格：“" + minimum + "”"});
  }
  return rule;
}

PriceResult PriceRule::apply(std::string_view listed) const {
  const auto keep = [listed](std::string why) { return PriceResult{std::string(listed), std::move(why)}; };
  const auto price = Decimal::parse(text::trimBlanks(listed));
  if (!price || price->negative()) return keep("原价“" + std::string(listed) + "”不是价格");
  if (!(*price < priceCeiling())) return keep("原价 " + price->text() + " 不低于 " + priceCeiling().text());
  const Tier* tier = nullptr;
  for (const Tier& t : tiers_) {
    if (t.contains(*price)) {
      tier = &t;
      break;
    }
  }
  if (tier == nullptr && !tiers_.empty()) return {std::string(listed), {}};
  const Decimal raw = tier == nullptr ? *price : *price * tier->multiplier + tier->addend;
  if (raw.negative()) return keep("算出的价格 " + raw.text() + " 是负数");

  // The value as written, then its text; a minimum is written the same way.
  const auto shaped = [this](const Decimal& d) {
    if (!ending_.empty()) return d.wholePart() + *Decimal::parse("0." + ending_);
    if (decimals_) return d.rounded(*decimals_);
    return d;
  };
  const auto written = [this](const Decimal& d) {
    if (!ending_.empty()) return d.fixed(2);
    if (decimals_) return d.fixed(*decimals_);
    return text::numberToText(text::textToNumber(d.text()));
  };
  const Decimal result = shaped(raw);
  if (!(result < priceCeiling())) return keep("算出的价格 " + result.text() + " 不低于 " + priceCeiling().text());
  if (minimum_ && result < *minimum_) return {written(*minimum_), {}};
  return {written(result), {}};
}

std::string PriceRule::fingerprint() const {
  if (!on_) return {};
  return "tiers=" + tiersText_ + ";ending=" + ending_ + ";decimals=" + (decimals_ ? std::to_string(*decimals_) : "") +
         ";min=" + (minimum_ ? minimum_->text() : "");
}

}  // namespace fenlio::rules

namespace fenlio::rules {

std::string percentagePrice(std::string_view price, std::string_view percentage) {
  return text::numberToText(text::textToNumber(price) * text::textToNumber(percentage) / 100);
}

PriceResult writtenPrice(std::string_view listed, const PriceRule& rule, bool percentageOn,
                         std::string_view percentage) {
  // A price the rule leaves as listed does not fall back to the percentage.
  if (rule.on()) return rule.apply(listed);
  if (percentageOn) return {percentagePrice(listed, percentage), {}};
  return {std::string(listed), {}};
}

}  // namespace fenlio::rules
