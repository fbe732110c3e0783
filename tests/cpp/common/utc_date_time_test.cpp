/*
 * Checks a UTC instant type from calendar fields to text and back. Tables of cases build their
 * instants with the civil() helper, then compare them with what the formatters write or the parser
 * reads. The parser gives either an instant or a reason string, and the tables of bad input pin
 * the exact words. Refusals by from_civil have a test of their own, since the other tests depend
 * on it for their values.
 */
#include "common/time/utc_date_time.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

namespace quorvel::common::time {
namespace {

using std::chrono::nanoseconds;

// Unwraps from_civil for the tables. A refused date is recorded with EXPECT and yields the epoch,
// because gtest's ASSERT macros return without a value and cannot be used in a function that
// returns one.
UtcDateTime civil(std::int64_t y, unsigned mo, unsigned d, unsigned h = 0, unsigned mi = 0, unsigned s = 0,
                  std::uint32_t ns = 0) {
  auto t = UtcDateTime::from_civil(y, mo, d, h, mi, s, ns);
  EXPECT_TRUE(t.has_value());
  return t.value_or(UtcDateTime{});
}

TEST(UtcDateTime, Rfc3339FractionOnlyWhenNonZero) {
  struct Case {
    UtcDateTime t;
    const char* text;
  };
  // The fraction takes the shortest of 3, 6 or 9 digits that loses nothing: 120000000 ns gives
  // .120, 1000 ns gives .000001 and 1 ns needs all nine. Years 0 to 9999 have four digits and no
  // sign; outside that a sign appears, as in -0001 and +10000.
  const Case cases[] = {
      {civil(2026, 1, 31, 8, 5, 9), "2026-01-31T08:05:09Z"},
      {civil(2026, 1, 31, 8, 5, 9, 250000000), "2026-01-31T08:05:09.250Z"},
      {civil(2026, 1, 31, 8, 5, 9, 120000000), "2026-01-31T08:05:09.120Z"},
      {civil(2026, 1, 31, 8, 5, 9, 1000), "2026-01-31T08:05:09.000001Z"},
      {civil(2026, 1, 31, 8, 5, 9, 123456000), "2026-01-31T08:05:09.123456Z"},
      {civil(2026, 1, 31, 8, 5, 9, 1), "2026-01-31T08:05:09.000000001Z"},
      {civil(2024, 2, 29, 23, 59, 59, 999999999), "2024-02-29T23:59:59.999999999Z"},
      {civil(1969, 12, 31, 23, 59, 59, 500000000), "1969-12-31T23:59:59.500Z"},
      {civil(1, 1, 1), "0001-01-01T00:00:00Z"},
      {civil(0, 3, 1), "0000-03-01T00:00:00Z"},
      {civil(-1, 12, 31), "-0001-12-31T00:00:00Z"},
      {civil(10000, 1, 1), "+10000-01-01T00:00:00Z"},
      {civil(UtcDateTime::kMinYear, 1, 1), "-262144-01-01T00:00:00Z"},
      {civil(UtcDateTime::kMaxYear, 12, 31, 23, 59, 59, 999999999), "+262143-12-31T23:59:59.999999999Z"},
      {UtcDateTime{}, "1970-01-01T00:00:00Z"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.t.to_rfc3339(), c.text);

  // Before the epoch the nanoseconds still count forward from the second.
  const auto before = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(nanoseconds(-1)));
  // -1 ns is second -1 plus 999999999 ns, so the split has to round down; rounding toward zero
  // would land in 1970.
  EXPECT_EQ(UtcDateTime::from_system(before).to_rfc3339(), "1969-12-31T23:59:59.999999999Z");
}

TEST(UtcDateTime, OffsetFormWritesPlusZeroInsteadOfZ) {
  EXPECT_EQ(civil(2025, 1, 2, 3, 4, 5).to_rfc3339_offset(), "2025-01-02T03:04:05+00:00");
  EXPECT_EQ(civil(2025, 1, 2, 3, 4, 5, 120000000).to_rfc3339_offset(), "2025-01-02T03:04:05.120+00:00");
  EXPECT_EQ(civil(2025, 1, 2, 3, 4, 5, 1000).to_rfc3339_offset(), "2025-01-02T03:04:05.000001+00:00");
}

TEST(UtcDateTime, ParseRfc3339) {
  struct Case {
    const char* text;
    UtcDateTime expected;
  };
  // The offset is subtracted to reach UTC, so it can move the day or year: 00:00 at +01:00 on 1
  // January 2024 is 23:00 on 31 December 2023. The result may even leave the years 0 to 9999, as
  // the last two cases show. Fraction digits past the ninth are cut off.
  const Case good[] = {
      {"2024-01-01T00:00:00Z", civil(2024, 1, 1)},
      {"2024-01-01t00:00:00z", civil(2024, 1, 1)},
      {"2024-01-01 00:00:00Z", civil(2024, 1, 1)},
      {"2024-06-15T02:00:00+02:00", civil(2024, 6, 15)},
      {"2024-06-15T00:00:00-23:59", civil(2024, 6, 15, 23, 59)},
      {"2024-01-01T00:00:00+01:00", civil(2023, 12, 31, 23)},
      {"2024-02-29T12:30:45.5Z", civil(2024, 2, 29, 12, 30, 45, 500000000)},
      {"2024-02-29T12:30:45.123456789123Z", civil(2024, 2, 29, 12, 30, 45, 123456789)},
      {"0000-01-01T00:00:00+00:01", civil(-1, 12, 31, 23, 59)},
      {"9999-12-31T23:59:59-01:00", civil(10000, 1, 1, 0, 59, 59)},
  };
  for (const Case& c : good) {
    auto got = UtcDateTime::parse_rfc3339(c.text);
    ASSERT_TRUE(got) << c.text << ": " << got.error();
    EXPECT_EQ(*got, c.expected) << c.text;
  }

  struct Bad {
    const char* text;
    const char* reason;
  };
  // The reason tells how parsing stopped: text that ends too early, a character that does not fit,
  // text left after a complete zone, or a field out of range. A fraction needs a digit, so ending
  // at the dot is premature while a Z right after it is invalid. Second 60 is refused, so leap
  // seconds do not parse.
  const Bad bad[] = {
      {"2024-01-01", "premature end of input"},
      {"", "premature end of input"},
      {"2024-01-01T00:00:00", "premature end of input"},
      {"2024-01-01T00:00:00.", "premature end of input"},
      {"2024-01-01T00:00:00+01", "premature end of input"},
      {"24-01-01T00:00:00Z", "input contains invalid characters"},
      {"2024/01/01T00:00:00Z", "input contains invalid characters"},
      {"2024-01-01X00:00:00Z", "input contains invalid characters"},
      {"2024-01-01T00:00:00.Z", "input contains invalid characters"},
      {"2024-01-01T00:00:00UTC", "input contains invalid characters"},
      {"+2024-01-01T00:00:00Z", "input contains invalid characters"},
      {"2024-01-01T00:00:00Z ", "trailing input"},
      {"2024-01-01T00:00:00+01:00:00", "trailing input"},
      {"2024-13-01T00:00:00Z", "input is out of range"},
      {"2024-00-10T00:00:00Z", "input is out of range"},
      {"2023-02-29T00:00:00Z", "input is out of range"},
      {"2024-01-01T24:00:00Z", "input is out of range"},
      {"2024-01-01T00:60:00Z", "input is out of range"},
      {"2024-12-31T23:59:60Z", "input is out of range"},
      {"2024-01-01T00:00:00+24:00", "input is out of range"},
      {"2024-01-01T00:00:00+01:60", "input is out of range"},
  };
  for (const Bad& c : bad) {
    auto got = UtcDateTime::parse_rfc3339(c.text);
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error(), c.reason) << c.text;
  }
}

TEST(UtcDateTime, FromCivilRefusesImpossibleDates) {
  EXPECT_FALSE(UtcDateTime::from_civil(2023, 2, 29));
  // 1900 is divisible by 100 but not by 400, so it has no 29 February; 2000 has one.
  EXPECT_FALSE(UtcDateTime::from_civil(1900, 2, 29));
  EXPECT_TRUE(UtcDateTime::from_civil(2000, 2, 29));
  EXPECT_FALSE(UtcDateTime::from_civil(2026, 4, 31));
  EXPECT_FALSE(UtcDateTime::from_civil(2026, 13, 1));
  EXPECT_FALSE(UtcDateTime::from_civil(2026, 1, 1, 24));
  // Nanoseconds stop at 999999999; a full second is refused, not carried over.
  EXPECT_FALSE(UtcDateTime::from_civil(2026, 1, 1, 0, 0, 0, 1000000000));
  EXPECT_FALSE(UtcDateTime::from_civil(UtcDateTime::kMaxYear + 1, 1, 1));
  // 1769846709 s is 20484 days plus 29109 s, which is 08:05:09 on 31 January 2026. The cast fits
  // the nanosecond count to system_clock's own tick, which differs between platforms.
  EXPECT_EQ(civil(2026, 1, 31, 8, 5, 9, 250000000),
            UtcDateTime::from_system(std::chrono::system_clock::time_point(
                std::chrono::duration_cast<std::chrono::system_clock::duration>(nanoseconds(1769846709250000000)))));
}

}  // namespace
TEST(UtcDateTime, FixedFractionAndDisplayForms) {
  struct Case {
    UtcDateTime t;
    const char* nanos;         // to_rfc3339_nanos
    const char* micros;        // to_rfc3339_micros_offset
    const char* display;       // to_display_utc
  };
  // The first two forms have a fixed fraction, nine and six digits even when zero, while the
  // display form varies: none, .250 or nine digits.
  const Case cases[] = {
      {civil(2025, 3, 1, 12), "2025-03-01T12:00:00.000000000Z", "2025-03-01T12:00:00.000000+00:00",
       "2025-03-01 12:00:00 UTC"},
      {civil(2025, 3, 1, 9, 30, 0, 250000000), "2025-03-01T09:30:00.250000000Z",
       "2025-03-01T09:30:00.250000+00:00", "2025-03-01 09:30:00.250 UTC"},
      // Six digits drop the nanoseconds, never round them up.
      {civil(2025, 1, 2, 3, 4, 5, 6999), "2025-01-02T03:04:05.000006999Z", "2025-01-02T03:04:05.000006+00:00",
       "2025-01-02 03:04:05.000006999 UTC"},
      {civil(2025, 1, 2, 3, 4, 5, 999999999), "2025-01-02T03:04:05.999999999Z",
       "2025-01-02T03:04:05.999999+00:00", "2025-01-02 03:04:05.999999999 UTC"},
      {civil(-1, 12, 31), "-0001-12-31T00:00:00.000000000Z", "-0001-12-31T00:00:00.000000+00:00",
       "-0001-12-31 00:00:00 UTC"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.t.to_rfc3339_nanos(), c.nanos);
    EXPECT_EQ(c.t.to_rfc3339_micros_offset(), c.micros);
    EXPECT_EQ(c.t.to_display_utc(), c.display);
  }
}

TEST(UtcDateTime, ParserTakesTheZoneWrittenUtcInAnyCase) {
  const UtcDateTime ten = civil(2024, 5, 1, 10);
  for (const char* text : {"2024-05-01T10:00:00UTC", "2024-05-01T10:00:00utc", "2024-05-01 10:00:00 UTC",
                           "2024-05-01 10:00:00 uTc"}) {
    auto r = UtcDateTime::parse_rfc3339(text, {.accept_utc_zone = true});
    ASSERT_TRUE(r) << text << ": " << r.error();
    EXPECT_EQ(*r, ten) << text;
    // Only when asked: the other readers keep the strict zones.
    EXPECT_FALSE(UtcDateTime::parse_rfc3339(text)) << text;
  }
  // Every display text reads back as its instant.
  const UtcDateTime frac = civil(2025, 3, 1, 9, 30, 0, 250000000);
  auto back = UtcDateTime::parse_rfc3339(frac.to_display_utc(), {.accept_utc_zone = true});
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, frac);
  struct Bad {
    const char* text;
    const char* reason;
  };
  // One space before UTC is accepted, two are not. With this option a text ending in a space or in
  // UT counts as invalid characters, not a premature end, and the Z after a complete UTC is
  // trailing input.
  const Bad bad[] = {
      {"2024-05-01T10:00:00UT", "input contains invalid characters"},
      {"2024-05-01T10:00:00  UTC", "input contains invalid characters"},
      {"2024-05-01T10:00:00UTCZ", "trailing input"},
      {"2024-05-01T10:00:00 ", "input contains invalid characters"},
  };
  for (const Bad& b : bad) {
    auto r = UtcDateTime::parse_rfc3339(b.text, {.accept_utc_zone = true});
    ASSERT_FALSE(r) << b.text;
    EXPECT_EQ(r.error(), b.reason) << b.text;
  }
}

}  // namespace quorvel::common::time
