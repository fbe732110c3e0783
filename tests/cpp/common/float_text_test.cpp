/*
 * Pins the exact text that the float formatting functions give for chosen doubles, mostly through
 * tables of value and expected string. plain_float and shortest_float must avoid exponents and
 * read back to the same double, which is checked with strtod at the extremes and over a
 * pseudo-random sweep. exponent_float and fixed_float take a count of decimals, so their tables
 * concentrate on rounding. debug_float keeps a mark of being a float, such as the ".0" on whole
 * numbers.
 */
#include "common/float_text.hpp"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quorvel::common {
namespace {

TEST(PlainFloat, ShortestDigitsWithoutExponent) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {1.5, "1.5"},
      {2.0, "2"},
      {5.0, "5"},
      {0.0, "0"},
      {-0.0, "-0"},
      {0.6 + 0.5, "1.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e21, "1000000000000000000000"},
      {1e-7, "0.0000001"},
      {-2.5, "-2.5"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(plain_float(c.value), c.text) << c.text;
}

TEST(PlainFloat, ExtremesReadBack) {
  // min() is the smallest positive normal double, not the most negative value, so its negation
  // tests a sign together with a tiny magnitude.
  for (double v : {std::numeric_limits<double>::max(), std::numeric_limits<double>::denorm_min(),
                   -std::numeric_limits<double>::min()}) {
    const std::string text = plain_float(v);
    EXPECT_EQ(text.find('e'), std::string::npos) << text;
    // Exact comparison is intended: the text must carry enough digits for strtod to land on the
    // very same double.
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), v) << text;
  }
}

TEST(ShortestFloat, FewestDigitsLaidOutWithoutExponent) {
  // 2^64 is 18446744073709551616 and prints as 18446744073709552000. The two are 384 apart, while
  // the neighbouring doubles lie 2048 below and 4096 above, so the shorter digits still read back
  // as 2^64.
  const struct {
    double value;
    std::string text;
  } cases[] = {
      // Whole numbers past 2^53: the shortest digits, then zeros, where
      // the exact value would print every binary digit.
      {1e23, "100000000000000000000000"},
      {-1e23, "-100000000000000000000000"},
      {18446744073709551616.0, "18446744073709552000"},
      {9007199254740994.0, "9007199254740994"},  // 2^53 + 2: every digit is needed
      {9007199254740992.0, "9007199254740992"},
      {1.7976931348623157e308, "17976931348623157" + std::string(292, '0')},
      // Below 2^53 and for fractions the same text as plain_float.
      {2.0, "2"},
      {1.5, "1.5"},
      {123.456, "123.456"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e-7, "0.0000001"},
      {5e-324, "0." + std::string(323, '0') + "5"},
      {0.0, "0"},
      {-0.0, "-0"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(shortest_float(c.value), c.text) << c.text;
}

TEST(ShortestFloat, ReadsBackAndNeverLongerThanPlain) {
  // Doubles across the whole range, big whole numbers among them.
  std::uint64_t bits = 0x9E3779B97F4A7C15u;
  for (int i = 0; i < 20000; ++i) {
    // Unsigned arithmetic wraps modulo 2^64, and the start value is fixed, so every run tests the
    // same sequence.
    bits = bits * 6364136223846793005u + 1442695040888963407u;
    double v;
    // Copying the bytes reinterprets the bits as a double without breaking the aliasing rules.
    std::memcpy(&v, &bits, sizeof v);
    // Random bits can form an infinity or a NaN; a NaN would fail the read-back check, as it isn't
    // equal to itself.
    if (!std::isfinite(v)) continue;
    // Every other one a whole number of 53 significant bits times 2^0..199.
    if (i % 2 == 0) v = std::ldexp(static_cast<double>((bits >> 11) | (std::uint64_t{1} << 52)), i % 200);
    const std::string text = shortest_float(v);
    ASSERT_EQ(text.find('e'), std::string::npos) << text;
    ASSERT_EQ(std::strtod(text.c_str(), nullptr), v) << text;
    const std::string plain = plain_float(v);
    // 9007199254740992 is 2^53. Below it, and for fractions, both functions must agree; from there
    // on plain_float may print more nonzero digits.
    if (std::fabs(v) < 9007199254740992.0 || v != std::trunc(v)) {
      ASSERT_EQ(text, plain);
    } else {
      // At most 17 significant digits, then zeros.
      const std::size_t first = text.find_first_not_of('-');
      // Counts from the first digit after a minus sign to the last nonzero digit. For "-1e23"
      // written out, first is 1 and the last nonzero digit is at 1, which gives one digit.
      ASSERT_LE(text.find_last_not_of('0') + 1 - first, 17u) << text;
    }
  }
}

TEST(ExponentFloat, TwoDecimalsAndABareExponent) {
  // 0.999 fits two decimals as 9.99e-1, but 0.9999 rounds up to 10.00, so the carry has to move
  // into the exponent and give 1.00e0. With zero decimals the point goes too, as in 1e4.
  const struct {
    double value;
    int decimals;
    const char* text;
  } cases[] = {
      {0.001, 2, "1.00e-3"},
      {1e-4, 2, "1.00e-4"},
      {0.0015, 2, "1.50e-3"},
      {1500.0, 2, "1.50e3"},
      {1.0, 2, "1.00e0"},
      {0.0, 2, "0.00e0"},
      {-2.5e-12, 2, "-2.50e-12"},
      {1e300, 2, "1.00e300"},
      {0.999, 2, "9.99e-1"},
      {0.9999, 2, "1.00e0"},
      {12345.0, 0, "1e4"},
      {std::numeric_limits<double>::quiet_NaN(), 2, "NaN"},
      {-std::numeric_limits<double>::infinity(), 2, "-inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(exponent_float(c.value, c.decimals), c.text) << c.text;
}

TEST(FixedFloat, ExactDecimalsWithoutExponent) {
  // 1.25 is exact in binary, so it is a true tie and goes to the even digit, 1.2. The double
  // nearest 0.05 lies slightly above it and rounds up to 0.1. -0.5 ties to zero and keeps its
  // sign.
  const struct {
    double value;
    int decimals;
    const char* text;
  } cases[] = {
      {10.0, 2, "10.00"},     {0.01, 2, "0.01"},   {1.5, 1, "1.5"},  {1.25, 1, "1.2"}, {0.05, 1, "0.1"},
      {1e20, 1, "100000000000000000000.0"},      {-0.5, 0, "-0"},  {2.0, 0, "2"},
      {std::numeric_limits<double>::quiet_NaN(), 1, "NaN"},      {std::numeric_limits<double>::infinity(), 2, "inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(fixed_float(c.value, c.decimals), c.text) << c.text;
}

TEST(DebugFloat, ReadsAsAFloat) {
  struct Case {
    double value;
    const char* text;
  };
  // Both layouts appear: 1e-4 is written out as 0.0001, while 1e-10 and 1.5e16 keep an exponent.
  const Case cases[] = {{1.0, "1.0"},      {-0.0, "-0.0"},          {0.25, "0.25"},      {1e-4, "0.0001"},
                        {1e-10, "1e-10"},  {1.5e16, "1.5e16"},      {-2.5e300, "-2.5e300"},
                        {std::numeric_limits<double>::infinity(), "inf"},
                        {-std::numeric_limits<double>::infinity(), "-inf"},
                        {std::numeric_limits<double>::quiet_NaN(), "NaN"}};
  for (const Case& c : cases) EXPECT_EQ(debug_float(c.value), c.text) << c.text;
  // A float keeps its own shortest digits, not those of its widened double.
  EXPECT_EQ(debug_float(0.1f), "0.1");
  // Widening 0.1f first exposes its rounding error as extra digits, so the float in the check
  // above must be formatted before any conversion to double.
  EXPECT_EQ(debug_float(static_cast<double>(0.1f)), "0.10000000149011612");
}

}  // namespace
}  // namespace quorvel::common
