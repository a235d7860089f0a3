/*
 * Pins down decimal arithmetic on text: what parses, exact results, rounding to a number of
 * places, comparison and cutting to the whole part. The tests build values through one parsing
 * helper and mostly compare the text that comes out, so formatting is checked along with the
 * value.
 */
#include "rules/decimal.h"

#include <gtest/gtest.h>

namespace fenlio::rules {
namespace {

// Text that does not parse records a failure and yields a default Decimal, so the test goes on
// instead of reading an empty optional.
Decimal d(const char* text) {
  auto v = Decimal::parse(text);
  EXPECT_TRUE(v) << text;
  return v.value_or(Decimal());
}

// A point needs digits on both sides, and one leading sign is allowed. Leading zeros pass; blanks,
// exponents and full-width digits do not.
TEST(Decimal, ParsesPlainDecimalTextOnly) {
  for (const char* good : {"0", "35.00", "-1.5", "+2", "007.10"}) EXPECT_TRUE(Decimal::parse(good)) << good;
  for (const char* bad : {"", ".5", "5.", "1e3", " 1", "1,5", "1.2.3", "--1", "-", "0x10", "１２"}) {
    EXPECT_FALSE(Decimal::parse(bad)) << bad;
  }
  EXPECT_FALSE(Decimal::parse(std::string(41, '9')));
}

// The expected texts drop trailing zeros after the point: 35.00 * 2 gives "70", not "70.00".
TEST(Decimal, ArithmeticIsExact) {
  struct Case {
    const char* a;
    char op;
    const char* b;
    const char* expected;
  } cases[] = {
      {"0.1", '+', "0.2", "0.3"},
      {"35.00", '*', "2", "70"},
      {"1234567.89", '*', "1.1", "1358024.679"},
      {"5", '-', "10", "-5"},
      {"-5", '+', "10", "5"},
      {"-1.5", '*', "-2", "3"},
      {"99.99", '+', "0.01", "100"},
      {"0", '-', "0.01", "-0.01"},
      {"0", '+', "0.5", "0.5"},
      {"0.001", '*', "0.001", "0.000001"},
      {"2", '-', "2", "0"},
  };
  for (const Case& c : cases) {
    const Decimal a = d(c.a);
    const Decimal b = d(c.b);
    // An operator other than plus or minus means multiplication.
    const Decimal r = c.op == '+' ? a + b : c.op == '-' ? a - b : a * b;
    EXPECT_EQ(r.text(), c.expected) << c.a << c.op << c.b;
  }
}

// Halves move away from zero, so -1.005 becomes -1.01. A negative value that rounds to zero loses
// its sign, and short values are padded, as in 3.1 to 3.100.
TEST(Decimal, RoundsHalvesUpOnTheDecimalDigits) {
  // Each of these lands on the wrong side when rounded as a binary double.
  struct Case {
    const char* value;
    int places;
    const char* expected;
  } cases[] = {
      {"1.005", 2, "1.01"}, {"2.675", 2, "2.68"},   {"1.45", 1, "1.5"},    {"0.125", 2, "0.13"},
      {"9.994", 2, "9.99"}, {"9.995", 2, "10.00"},  {"0.004", 2, "0.00"},  {"0.5", 0, "1"},
      {"75", 2, "75.00"},   {"-1.005", 2, "-1.01"}, {"-0.004", 2, "0.00"}, {"3.1", 3, "3.100"},
  };
  for (const Case& c : cases) EXPECT_EQ(d(c.value).fixed(c.places), c.expected) << c.value << " to " << c.places;
}

TEST(Decimal, ComparesAndTakesTheWholePart) {
  EXPECT_TRUE(d("49.99") < d("50"));
  EXPECT_TRUE(d("-3") < d("0.1"));
  EXPECT_TRUE(d("0") < d("0.5"));
  EXPECT_TRUE(d("-0.5") < d("0"));
  // Equality goes by value, not by the number of places written.
  EXPECT_TRUE(d("50.0") == d("50"));
  EXPECT_FALSE(d("50") < d("50.00"));
  EXPECT_EQ(d("75.5").wholePart().text(), "75");
  EXPECT_EQ(d("0.99").wholePart().text(), "0");
  // The cut is toward zero; rounding down would give -3.
  EXPECT_EQ(d("-2.5").wholePart().text(), "-2");
}

}  // namespace
}  // namespace fenlio::rules
