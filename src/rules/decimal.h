#pragma once
// Exact decimal numbers for prices: the answers give prices as decimal text,
// and a seller's rule must turn 3.145 into 3.15, which binary floating point
// cannot promise. Only what the price rules need: +, -, ×, comparison,
// rounding half up and the whole part.
#include <optional>
#include <string>
#include <string_view>

namespace fenlio::rules {

class Decimal {
 public:
  Decimal() = default;  // zero

  // "[+-]DIGITS[.DIGITS]", nothing around it. Nothing for any other text, or
  // for more than kMaxDigits digits (no price needs them; products stay small).
  static std::optional<Decimal> parse(std::string_view text);
  static constexpr std::size_t kMaxDigits = 40;

  Decimal operator+(const Decimal& other) const;
  Decimal operator-(const Decimal& other) const;
  Decimal operator*(const Decimal& other) const;
  // <0, 0, >0 as this is below, equal to, above `other`.
  int compare(const Decimal& other) const;
  bool operator<(const Decimal& other) const { return compare(other) < 0; }
  bool operator==(const Decimal& other) const { return compare(other) == 0; }

  bool negative() const { return negative_; }
  // Rounded to `places` fractional digits, halves away from zero.
  Decimal rounded(int places) const;
  // The integer part (towards zero).
  Decimal wholePart() const;

  // Exactly `places` fractional digits (rounding half up first); "-" only in
  // front of a number that is not zero after the rounding.
  std::string fixed(int places) const;
  // The shortest plain text: no exponent, no trailing fractional zeros.
  std::string text() const;

 private:
  Decimal(bool negative, std::string digits, int scale);
  void normalize();
  static int compareMagnitude(const Decimal& a, const Decimal& b);
  static Decimal addMagnitudes(const Decimal& a, const Decimal& b, bool negative);
  static Decimal subtractMagnitudes(const Decimal& big, const Decimal& small, bool negative);

  // value = (negative_ ? -1 : 1) × digits_ × 10^-scale_; digits_ has no
  // leading zeros ("0" for zero) and no trailing fractional zeros.
  bool negative_ = false;
  std::string digits_ = "0";
  int scale_ = 0;
};

}  // namespace fenlio::rules
