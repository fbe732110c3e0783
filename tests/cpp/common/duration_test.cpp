/*
 * Checks format_duration, which writes a duration in the largest unit that gives a whole part of
 * at least one, without trailing zeros. A table covers the form taking seconds and nanoseconds
 * apart, and two further tests cover the chrono form, including negative input.
 */
#include "common/duration.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace qc = quorvel::common;
using namespace std::chrono_literals;

namespace {

struct DurationCase {
  std::uint64_t seconds;
  std::uint32_t nanos;
  const char* expected;
};

void PrintTo(const DurationCase& c, std::ostream* os) { *os << c.seconds << "s+" << c.nanos << "ns"; }

class FormatDuration : public ::testing::TestWithParam<DurationCase> {};

TEST_P(FormatDuration, Text) {
  const auto& c = GetParam();
  EXPECT_EQ(qc::format_duration(c.seconds, c.nanos), c.expected);
}

// 999,999 ns stays in microseconds and one more gives 1ms. The carry cases pass more than a second
// of nanoseconds: 1 s plus 1,500,000,000 ns gives 2.5s. 4,000,000,000 still fits the 32-bit field.
INSTANTIATE_TEST_SUITE_P(
    Units, FormatDuration,
    ::testing::Values(
        DurationCase{0, 0, "0ns"}, DurationCase{0, 1, "1ns"}, DurationCase{0, 999, "999ns"},
        DurationCase{0, 1'000, "1\u00b5s"}, DurationCase{0, 1'500, "1.5\u00b5s"}, DurationCase{0, 1'234, "1.234\u00b5s"},
        DurationCase{0, 999'999, "999.999\u00b5s"}, DurationCase{0, 1'000'000, "1ms"},
        DurationCase{0, 1'500'000, "1.5ms"}, DurationCase{0, 1'000'001, "1.000001ms"},
        DurationCase{0, 250'000'000, "250ms"}, DurationCase{0, 999'999'999, "999.999999ms"},
        DurationCase{1, 0, "1s"}, DurationCase{1, 500'000'000, "1.5s"}, DurationCase{30, 0, "30s"},
        DurationCase{1, 1, "1.000000001s"}, DurationCase{1, 100'000'000, "1.1s"},
        DurationCase{std::numeric_limits<std::uint64_t>::max(), 0, "18446744073709551615s"},
        DurationCase{std::numeric_limits<std::uint64_t>::max(), 999'999'999, "18446744073709551615.999999999s"},
        // Nanoseconds past a whole second carry into the seconds.
        DurationCase{1, 1'500'000'000, "2.5s"}, DurationCase{0, 4'000'000'000, "4s"}));

TEST(FormatDurationChrono, MatchesSplitForm) {
  EXPECT_EQ(qc::format_duration(0ns), "0ns");
  EXPECT_EQ(qc::format_duration(1500us), "1.5ms");
  EXPECT_EQ(qc::format_duration(5s), "5s");
  EXPECT_EQ(qc::format_duration(1s + 1ns), "1.000000001s");
  // The largest count, 2^63 - 1 ns, must keep all nine decimals, which a double could not hold.
  EXPECT_EQ(qc::format_duration(std::chrono::nanoseconds::max()), "9223372036.854775807s");
}

TEST(FormatDurationChrono, NegativeIsZero) {
  EXPECT_EQ(qc::format_duration(-1ns), "0ns");
  EXPECT_EQ(qc::format_duration(-5s), "0ns");
  // The minimum has no positive counterpart in a signed 64-bit count, so negating it would
  // overflow.
  EXPECT_EQ(qc::format_duration(std::chrono::nanoseconds::min()), "0ns");
}

}  // namespace
