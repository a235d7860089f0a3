/*
 * Does exact decimal arithmetic on numbers held as a digit string, a count of fractional digits
 * and a sign. Text enters through parse; parse and the arithmetic hand their results to the
 * private constructor, whose normalize call gives each value a single form. Sums, differences and
 * comparisons bring both operands to the larger scale by appending zeros, then work on bare
 * magnitudes, with the operators settling the sign. Rounding and output cut or pad the same digit
 * string, so no step passes through floating point.
 */
#include "rules/decimal.h"

#include <algorithm>
#include <vector>

namespace fenlio::rules {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// `digits` with `zeros` zeros appended.
std::string scaledUp(const std::string& digits, int zeros) {
  // `zeros` must not be negative, as the cast would turn it into a huge length; callers pass a
  // larger scale minus a smaller one.
  return digits + std::string(static_cast<std::size_t>(zeros), '0');
}

std::string stripLeadingZeros(std::string s) {
  const std::size_t first = s.find_first_not_of('0');
  if (first == std::string::npos) return "0";
  s.erase(0, first);
  return s;
}

// Magnitude comparison of two digit strings. Zero scaled up ("00") is the one
// form with a leading zero, so they are stripped first.
int compareDigits(const std::string& x, const std::string& y) {
  const std::string a = stripLeadingZeros(x);
  const std::string b = stripLeadingZeros(y);
  // Without leading zeros the longer string is the larger number, and at equal length character
  // order is numeric order.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// a + b, digit strings.
std::string addDigits(const std::string& a, const std::string& b) {
  std::string out;
  int carry = 0;
  // The carry keeps the loop going past both inputs: 99 + 1 writes 0, 0, then 1, reversed to
  // "100".
  for (std::size_t i = 0; i < std::max(a.size(), b.size()) || carry != 0; ++i) {
    int d = carry;
    if (i < a.size()) d += a[a.size() - 1 - i] - '0';
    if (i < b.size()) d += b[b.size() - 1 - i] - '0';
    out.push_back(static_cast<char>('0' + d % 10));
    carry = d / 10;
  }
  std::reverse(out.begin(), out.end());
  return stripLeadingZeros(out);
}

// a - b for a >= b, digit strings.
std::string subtractDigits(const std::string& a, const std::string& b) {
  std::string out;
  int borrow = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    int d = (a[a.size() - 1 - i] - '0') - borrow;
    if (i < b.size()) d -= b[b.size() - 1 - i] - '0';
    // A borrow left after the top digit would be lost, hence a >= b. For 100 - 1 the digits come
    // out as 9, 9, 0, and the strip turns "099" into "99".
    borrow = d < 0 ? 1 : 0;
    out.push_back(static_cast<char>('0' + d + 10 * borrow));
  }
  std::reverse(out.begin(), out.end());
  return stripLeadingZeros(out);
}

}  // namespace

Decimal::Decimal(bool negative, std::string digits, int scale)
    : negative_(negative), digits_(std::move(digits)), scale_(scale) {
  normalize();
}

void Decimal::normalize() {
  digits_ = stripLeadingZeros(digits_);
  // "1.50" arrives as 150 with scale 2 and becomes 15 with scale 1. Zeros of a whole number stay,
  // since the loop ends at scale 0.
  while (scale_ > 0 && digits_.size() > 1 && digits_.back() == '0') {
    digits_.pop_back();
    --scale_;
  }
  // Zero has one form, without sign or scale; compare relies on this when it decides by the signs
  // alone.
  if (digits_ == "0") {
    negative_ = false;
    scale_ = 0;
  }
}

std::optional<Decimal> Decimal::parse(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  const std::size_t dot = text.find('.');
  const std::string_view whole = text.substr(0, dot);
  const std::string_view fraction = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  if (whole.empty() || (dot != std::string_view::npos && fraction.empty())) return std::nullopt;
  // Leading zeros count towards the limit as well. Results of arithmetic do not pass here and may
  // be longer.
  if (whole.size() + fraction.size() > kMaxDigits) return std::nullopt;
  // A second sign or point is caught here: "1.2.3" leaves "2.3" as the fraction.
  if (!std::all_of(whole.begin(), whole.end(), isDigit) || !std::all_of(fraction.begin(), fraction.end(), isDigit)) {
    return std::nullopt;
  }
  return Decimal(negative, std::string(whole) + std::string(fraction), static_cast<int>(fraction.size()));
}

int Decimal::compareMagnitude(const Decimal& a, const Decimal& b) {
  const int scale = std::max(a.scale_, b.scale_);
  return compareDigits(scaledUp(a.digits_, scale - a.scale_), scaledUp(b.digits_, scale - b.scale_));
}

Decimal Decimal::addMagnitudes(const Decimal& a, const Decimal& b, bool negative) {
  const int scale = std::max(a.scale_, b.scale_);
  return {negative, addDigits(scaledUp(a.digits_, scale - a.scale_), scaledUp(b.digits_, scale - b.scale_)), scale};
}

Decimal Decimal::subtractMagnitudes(const Decimal& big, const Decimal& small, bool negative) {
  const int scale = std::max(big.scale_, small.scale_);
  return {negative,
          subtractDigits(scaledUp(big.digits_, scale - big.scale_), scaledUp(small.digits_, scale - small.scale_)),
          scale};
}

Decimal Decimal::operator+(const Decimal& other) const {
  if (negative_ == other.negative_) return addMagnitudes(*this, other, negative_);
  // With opposite signs the larger magnitude gives the sign: 5 + (-7) becomes -(7 - 5). Equal
  // magnitudes give zero, and normalize drops the sign.
  if (compareMagnitude(*this, other) >= 0) return subtractMagnitudes(*this, other, negative_);
  return subtractMagnitudes(other, *this, other.negative_);
}

Decimal Decimal::operator-(const Decimal& other) const {
  Decimal negated = other;
  // This flip bypasses normalize, so zero is left out to stay unsigned.
  if (negated.digits_ != "0") negated.negative_ = !negated.negative_;
  return *this + negated;
}

Decimal Decimal::operator*(const Decimal& other) const {
  std::vector<int> sum(digits_.size() + other.digits_.size(), 0);
  for (std::size_t i = 0; i < digits_.size(); ++i) {
    for (std::size_t j = 0; j < other.digits_.size(); ++j) {
      // Long multiplication, highest digit first, with carries left for later. 1.5 × 1.2 collects
      // 0, 1, 7, 10; the carry pass makes it 0180, which at scale 2 normalizes to 1.8.
      sum[i + j + 1] += (digits_[i] - '0') * (other.digits_[j] - '0');
    }
  }
  for (std::size_t k = sum.size() - 1; k > 0; --k) {
    sum[k - 1] += sum[k] / 10;
    sum[k] %= 10;
  }
  std::string digits;
  for (int d : sum) digits.push_back(static_cast<char>('0' + d));
  return {negative_ != other.negative_, digits, scale_ + other.scale_};
}

int Decimal::compare(const Decimal& other) const {
  if (negative_ != other.negative_) return negative_ ? -1 : 1;
  const int m = compareMagnitude(*this, other);
  return negative_ ? -m : m;
}

Decimal Decimal::rounded(int places) const {
  places = std::max(places, 0);
  if (scale_ <= places) return *this;
  const std::size_t cut = static_cast<std::size_t>(scale_ - places);
  // digits_ may be shorter than the digits cut off (0.004): pad in front.
  const std::string padded = digits_.size() <= cut ? std::string(cut + 1 - digits_.size(), '0') + digits_ : digits_;
  std::string kept = padded.substr(0, padded.size() - cut);
  // The first digit cut off decides alone: 3.145 to 2 places keeps 314, sees 5 and becomes 315, so
  // 3.15. The sign plays no part, which sends halves away from zero.
  if (padded[padded.size() - cut] >= '5') kept = addDigits(kept, "1");
  return {negative_, kept, places};
}

Decimal Decimal::wholePart() const {
  if (scale_ == 0) return *this;
  const std::size_t cut = static_cast<std::size_t>(scale_);
  // No digit stands before the point, so the value lies between -1 and 1 and its whole part is
  // zero.
  if (digits_.size() <= cut) return {};
  return {negative_, digits_.substr(0, digits_.size() - cut), 0};
}

std::string Decimal::fixed(int places) const {
  places = std::max(places, 0);
  const Decimal r = rounded(places);
  // Normalizing has dropped trailing zeros, so they are put back: 3.5 at 2 places goes from "35"
  // to "350" and prints as "3.50".
  std::string digits = scaledUp(r.digits_, places - r.scale_);
  const std::size_t p = static_cast<std::size_t>(places);
  // Leaves at least one digit before the point: 0.05 is held as "5" and becomes "005", then
  // "0.05".
  if (digits.size() <= p) digits = std::string(p + 1 - digits.size(), '0') + digits;
  std::string out = r.negative_ ? "-" : "";
  out += digits.substr(0, digits.size() - p);
  if (p > 0) out += "." + digits.substr(digits.size() - p);
  return out;
}

std::string Decimal::text() const { return fixed(scale_); }

}  // namespace fenlio::rules
