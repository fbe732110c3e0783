/*
 * Checks cron parsing, matching and next-run search, mostly through tables whose rows pair an
 * expression with its expected outcome. Expressions have six fields, starting with seconds, and
 * each field is expanded into a list of the values it allows. The parse tests compare those lists
 * or the exact error text, the match tests ask whether an instant fits all six lists, and the
 * next-run tests look for the first fitting instant after a given one. Dates go through a shared
 * UTC helper, and a brute-force scan cross-checks the search against the matcher.
 */
#include "core/schedule/cron_expression.hpp"

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <date/date.h>
#include <gtest/gtest.h>

namespace quorvel::core {
namespace {

using List = std::vector<std::uint32_t>;
constexpr std::uint32_t kU32Max = std::numeric_limits<std::uint32_t>::max();

// Both ends are inclusive, so iota(0, 55, 5) ends with 55. The counter is 64 bits wide so that it
// can pass a `to` of UINT32_MAX and end the loop. A step of 0 would never finish.
List iota(std::uint32_t from, std::uint32_t to, std::uint32_t step = 1) {
  List out;
  for (std::uint64_t v = from; v <= to; v += step) out.push_back(static_cast<std::uint32_t>(v));
  return out;
}

// Builds a UTC instant from calendar parts; the time defaults to midnight. Rows that need the day
// after a month end add std::chrono::days{1} to the result, which lets the calendar arithmetic
// choose the date.
std::chrono::sys_seconds at(int y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0) {
  return date::sys_days{date::year{y} / mo / d} + std::chrono::hours{h} + std::chrono::minutes{mi} +
         std::chrono::seconds{s};
}

CronExpression parsed(const std::string& text) {
  auto r = CronExpression::parse(text);
  if (!r.ok()) {
    ADD_FAILURE() << text << ": " << r.error().to_string();
    return *CronExpression::parse("* * * * * 5-1");  // matches nothing
  }
  return std::move(r).value();
}

// ---- parse errors ----

struct ParseErrorCase {
  std::string expr;
  std::string message;  // without the "invalid cron expression: " prefix
};

TEST(CronParse, ErrorsCarryExactMessages) {
  const std::vector<ParseErrorCase> cases = {
      {"0 0 * * *", "expected 6 fields, got 5"},
      {"0 0 0 * * * *", "expected 6 fields, got 7"},
      {"", "expected 6 fields, got 0"},
      {" \t\n ", "expected 6 fields, got 0"},
      {"0 0 24 * * *", "value 24 out of range [0, 23]"},
      {"60 * * * * *", "value 60 out of range [0, 59]"},
      {"0 0 0 0 * *", "value 0 out of range [1, 31]"},
      {"0 0 0 * 13 *", "value 13 out of range [1, 12]"},
      {"0 0 0 * * 7", "value 7 out of range [0, 6]"},
      {"0 0 0 1-32 * *", "value 32 out of range [1, 31]"},  // range ends are range-checked
      {"0 0 0 * sun *", "value 0 out of range [1, 12]"},    // day names are read in every field
      {"0 0 0 * jan *", "invalid value: jan"},              // month names are not
      {"1-10/2 * * * * *", "invalid value: 10/2"},          // no steps on ranges
      {"1/5 * * * * *", "invalid value: 1/5"},
      {"1,,2 * * * * *", "invalid value: "},
      {"1, * * * * *", "invalid value: "},
      {"-5 * * * * *", "invalid value: "},
      {"5- * * * * *", "invalid value: "},
      {"x-9 * * * * *", "invalid value: x"},
      {"+ * * * * *", "invalid value: +"},
      {"-0 * * * * *", "invalid value: "},
      {"++5 * * * * *", "invalid value: ++5"},
      {"4294967296 * * * * *", "invalid value: 4294967296"},
      {"99999999999999999999 * * * * *", "invalid value: 99999999999999999999"},
      {"** * * * * *", "invalid value: **"},
      {"*/0 * * * * *", "step cannot be 0"},
      {"*/00 * * * * *", "step cannot be 0"},
      {"*/ * * * * *", "invalid step: */"},
      {"*/-5 * * * * *", "invalid step: */-5"},
      {"*/+ * * * * *", "invalid step: */+"},
      {"*/4294967296 * * * * *", "invalid step: */4294967296"},
      {"*/5-3 * * * * *", "invalid step: */5-3"},
      {"60 0 24 * * 9", "value 60 out of range [0, 59]"},  // leftmost bad field wins
      {"0 0 0 31 2 x", "invalid value: x"},                // impossible dates parse; bad fields don't
  };
  for (const auto& c : cases) {
    auto r = CronExpression::parse(c.expr);
    // Must stop the test on an unexpected success, because the lines below read r.error().
    ASSERT_FALSE(r.ok()) << c.expr;
    EXPECT_EQ(r.error().kind(), SchedulerError::Kind::InvalidCron) << c.expr;
    EXPECT_EQ(r.error().message(), c.message) << c.expr;
    EXPECT_EQ(r.error().to_string(), "invalid cron expression: " + c.message) << c.expr;
  }
}

// ---- field expansion ----

struct ExpansionCase {
  // The lists are in the order of the fields in the expression. They are compared exactly, so
  // expected values must be ascending and without duplicates: "5,5,1" gives {1, 5}.
  std::string expr;
  List seconds, minutes, hours, days_of_month, months, days_of_week;
};

TEST(CronParse, ExpandsFields) {
  // A "*" is expanded to its full range and gets no special marker, so unrestricted fields are
  // compared with these complete lists.
  const List all_sec = iota(0, 59), all_hour = iota(0, 23), all_dom = iota(1, 31), all_mon = iota(1, 12),
             all_dow = iota(0, 6);
  const std::vector<ExpansionCase> cases = {
      {"0 */5 * * * *", {0}, iota(0, 55, 5), all_hour, all_dom, all_mon, all_dow},
      {"0 0 9 * * mon-fri", {0}, {0}, {9}, all_dom, all_mon, {1, 2, 3, 4, 5}},
      {"0 0 9 * * MON-Fri", {0}, {0}, {9}, all_dom, all_mon, {1, 2, 3, 4, 5}},
      {"0 0 0 */10 * *", {0}, {0}, {0}, {1, 11, 21, 31}, all_mon, all_dow},  // steps start at the minimum
      {"5,5,1 * * * * *", {1, 5}, all_sec, all_hour, all_dom, all_mon, all_dow},
      {"1,3-5,*/20,4 0 0 1 1 0", {0, 1, 3, 4, 5, 20, 40}, {0}, {0}, {1}, {1}, {0}},
      {"+5 05 +007 1 1 0", {5}, {5}, {7}, {1}, {1}, {0}},
      {"0 mon * * * *", {0}, {1}, all_hour, all_dom, all_mon, all_dow},
      {"0 0 0 1-5-9 * *", {0}, {0}, {0}, {1, 2, 3, 4, 5}, all_mon, all_dow},  // text after a second '-' unread
      {"0 0 0 * * 5-1", {0}, {0}, {0}, all_dom, all_mon, {}},                   // reversed range: nothing
      {"0 0 0 * * sat-sun", {0}, {0}, {0}, all_dom, all_mon, {}},
      {"0 0 0 * * sun,SAT", {0}, {0}, {0}, all_dom, all_mon, {0, 6}},
      {"0 0 0 */4294967295 * *", {0}, {0}, {0}, {1}, all_mon, all_dow},  // no 32-bit wrap
      {"*/4294967295 0 0 1 */11 */6", {0}, {0}, {0}, {1}, {1, 12}, {0, 6}},
      {"*/59 */60 */23 */30 */12 */7", {0, 59}, {0}, {0, 23}, {1, 31}, {1}, {0}},
      // Fields split on any run of Unicode white space (tab, NBSP, ideographic space).
      {"\t 0\xC2\xA0 0\xE3\x80\x80" "9  * *\n* ", {0}, {0}, {9}, all_dom, all_mon, all_dow},
  };
  for (const auto& c : cases) {
    const CronExpression cron = parsed(c.expr);
    EXPECT_EQ(cron.seconds(), c.seconds) << c.expr;
    EXPECT_EQ(cron.minutes(), c.minutes) << c.expr;
    EXPECT_EQ(cron.hours(), c.hours) << c.expr;
    EXPECT_EQ(cron.days_of_month(), c.days_of_month) << c.expr;
    EXPECT_EQ(cron.months(), c.months) << c.expr;
    EXPECT_EQ(cron.days_of_week(), c.days_of_week) << c.expr;
  }
}

// Both bounds are inclusive and are passed straight to parse_field, so rows can use ranges that no
// real cron field has.
struct FieldCase {
  std::string text;
  std::uint32_t min, max;
  List expected;
};

// Bounds at the top of the 32-bit range: a loop on 32-bit values would wrap
// at UINT32_MAX and never end.
TEST(CronField, TerminatesAtTypeLimits) {
  const std::vector<FieldCase> cases = {
      {"*", kU32Max - 3, kU32Max, {kU32Max - 3, kU32Max - 2, kU32Max - 1, kU32Max}},
      {"*/2", kU32Max - 3, kU32Max, {kU32Max - 3, kU32Max - 1}},
      {"*/4294967295", 0, kU32Max, {0, kU32Max}},
      {"*/4294967295", 1, kU32Max, {1}},
      {"4294967294-4294967295", 0, kU32Max, {kU32Max - 1, kU32Max}},
      {"4294967295-4294967295", kU32Max, kU32Max, {kU32Max}},
      {"4294967295-0", 0, kU32Max, {}},
      {"4294967295", kU32Max, kU32Max, {kU32Max}},
      {" 3 , 1 ", 0, 5, {1, 3}},  // parts are trimmed
  };
  for (const auto& c : cases) {
    auto r = CronExpression::parse_field(c.text, c.min, c.max);
    // The streamed r.error() is evaluated only when the assertion fails, so it is not read on a
    // successful result.
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error();
    EXPECT_EQ(*r, c.expected) << c.text;
  }
  // The value fits in 32 bits but is one above the maximum, so it must be a range error and not an
  // invalid value. The message has no "invalid cron expression: " prefix at this level.
  auto bad = CronExpression::parse_field("4294967295", 0, kU32Max - 1);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "value 4294967295 out of range [0, 4294967294]");
}

// ---- matching ----

TEST(CronMatch, ComponentsMustAllBeListed) {
  // Arguments follow the field order: second, minute, hour, day of month, month, day of week. No
  // year is passed, so the weekday cannot be checked against the date; the caller has to supply a
  // consistent set.
  const CronExpression cron = parsed("0 */5 * * * *");
  EXPECT_TRUE(cron.matches(0, 5, 12, 15, 6, 3));
  EXPECT_FALSE(cron.matches(1, 5, 12, 15, 6, 3));
  EXPECT_FALSE(cron.matches(0, 6, 12, 15, 6, 3));
  // No range check on components: out-of-range values just don't match.
  const CronExpression every = parsed("* * * * * *");
  EXPECT_TRUE(every.matches(59, 59, 23, 31, 12, 6));
  EXPECT_FALSE(every.matches(60, 0, 0, 1, 1, 0));
  EXPECT_FALSE(every.matches(0, 0, 0, 1, 1, 7));
  EXPECT_FALSE(every.matches(0, 0, 0, 0, 1, 0));
  EXPECT_FALSE(every.matches(0, 0, 0, 1, 1, kU32Max));
}

// A reversed range parses successfully but leaves an empty list, and since every field has to
// match, one empty list rules out every instant. The search must then answer with no value.
TEST(CronMatch, EmptyFieldNeverMatches) {
  const CronExpression cron = parsed("* * * * * 5-1");
  EXPECT_TRUE(cron.never_matches());
  for (std::uint32_t dow = 0; dow <= 6; ++dow) EXPECT_FALSE(cron.matches(0, 0, 0, 1, 1, dow));
  EXPECT_FALSE(cron.next_after(at(2024, 1, 1)).has_value());
  EXPECT_FALSE(parsed("* * * * * *").never_matches());
}

struct MatchCase {
  std::string expr;
  std::chrono::sys_seconds t;
  bool expected;
};

// Many cron implementations accept either day field when both are restricted; these rows pin the
// stricter rule that both must match. The pre-epoch row guards the weekday arithmetic on negative
// day counts: 1970-01-01 was a Thursday (4), and 1969-12-28 lies four days earlier, giving 0,
// Sunday.
TEST(CronMatch, UtcCalendarTable) {
  const std::vector<MatchCase> cases = {
      // Day of month AND day of week: Friday the 13th only.
      {"0 0 0 13 * fri", at(2024, 9, 13), true},
      {"0 0 0 13 * fri", at(2024, 12, 13), true},
      {"0 0 0 13 * fri", at(2024, 10, 13), false},  // the 13th, a Sunday
      {"0 0 0 13 * fri", at(2024, 9, 20), false},   // a Friday, the 20th
      {"0 0 0 1-7 * mon", at(2024, 3, 4), true},
      {"0 0 0 1-7 * mon", at(2024, 3, 11), false},
      {"0 0 0 1-7 * mon", at(2024, 3, 5), false},
      // Leap days.
      {"0 0 0 29 2 *", at(2024, 2, 29), true},
      {"0 0 0 29 2 *", at(2000, 2, 29), true},
      {"0 0 0 29 2 *", at(2023, 2, 28) + std::chrono::days{1}, false},  // 2023-03-01
      {"0 0 0 1 3 *", at(2023, 2, 28) + std::chrono::days{1}, true},
      {"0 0 0 1 3 *", at(2100, 2, 28) + std::chrono::days{1}, true},  // 2100 is not leap
      {"0 0 0 29 2 thu", at(2024, 2, 29), true},
      {"0 0 0 29 2 tue", at(2000, 2, 29), true},
      // Month ends and year rollover.
      {"0 0 0 31 * *", at(2024, 1, 31), true},
      {"0 0 0 31 * *", at(2024, 4, 30) + std::chrono::days{1}, false},  // 2024-05-01
      {"59 59 23 31 12 *", at(2023, 12, 31, 23, 59, 59), true},
      {"59 59 23 31 12 *", at(2023, 12, 31, 23, 59, 59) + std::chrono::seconds{1}, false},
      {"0 0 0 1 1 1", at(2024, 1, 1), true},  // Monday
      {"0 0 0 * * sun", at(2024, 3, 3), true},
      {"0 0 0 * * sun", at(1970, 1, 4), true},
      {"0 0 0 * * sun", at(1969, 12, 28), true},  // before the epoch
      {"30 15 10 * * *", at(2024, 6, 1, 10, 15, 30), true},
      {"30 15 10 * * *", at(2024, 6, 1, 10, 15, 31), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parsed(c.expr).matches_at(c.t), c.expected) << c.expr << " at " << date::format("%F %T", c.t);
  }
}

// ---- next run ----

struct NextCase {
  // An empty `expected` means that the search must find no run.
  std::string expr;
  std::chrono::sys_seconds from;
  std::optional<std::chrono::sys_seconds> expected;
};

// The 40-year row sets a lower limit on how far the search must look. Weekdays of 29 February
// normally repeat after 28 years, which would lead from 2072 to 2100, but 2100 has no such day,
// and the next Monday falls in 2112. A shorter search limit would wrongly report no run.
TEST(CronNext, Table) {
  const std::vector<NextCase> cases = {
      {"30 * * * * *", at(2024, 5, 1, 12, 0, 30), at(2024, 5, 1, 12, 1, 30)},  // strictly after
      {"30 * * * * *", at(2024, 5, 1, 12, 0, 29), at(2024, 5, 1, 12, 0, 30)},
      {"0 0 12 * * *", at(2024, 2, 28, 13), at(2024, 2, 29, 12)},
      {"0 0 12 * * *", at(2023, 2, 28, 13), at(2023, 3, 1, 12)},
      {"0 0 0 1 * *", at(2024, 12, 31, 23, 59, 59), at(2025, 1, 1)},
      {"59 59 23 31 12 *", at(2023, 12, 31, 23, 59, 59), at(2024, 12, 31, 23, 59, 59)},
      {"0 0 0 31 * *", at(2024, 1, 31), at(2024, 3, 31)},
      {"0 0 0 13 * fri", at(2024, 1, 1), at(2024, 9, 13)},
      {"0 0 0 29 2 *", at(2023, 3, 1), at(2024, 2, 29)},
      {"0 0 0 29 2 *", at(1999, 3, 1), at(2000, 2, 29)},
      {"0 0 0 29 2 *", at(2096, 3, 1), at(2104, 2, 29)},  // 2100 is not leap
      {"0 0 0 29 2 mon", at(2072, 3, 1), at(2112, 2, 29)},  // a 40-year gap
      {"0 0 0 1 1 *", at(1969, 6, 1), at(1970, 1, 1)},
      {"0 0 0 1 1 *", at(1969, 12, 31, 23, 59, 59), at(1970, 1, 1)},
      // Impossible dates: nothing, after a bounded search.
      {"0 0 0 30 2 *", at(2024, 1, 1), std::nullopt},
      {"0 0 0 30,31 2 *", at(2024, 1, 1), std::nullopt},
      {"0 0 0 31 4,6,9,11 *", at(2024, 1, 1), std::nullopt},
      {"* * * 31 2,4 0-6", at(2024, 1, 1), std::nullopt},
      // Outside the searchable years.
      {"* * * * * *", at(32000, 1, 1), std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = parsed(c.expr).next_after(c.from);
    // Comparing presence first makes both dereferences below valid: if `got` holds a value, so
    // does `expected`.
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.expr << " from " << date::format("%F %T", c.from);
    if (got) {
      EXPECT_EQ(*got, *c.expected) << c.expr << " from " << date::format("%F %T", c.from) << " got "
                                   << date::format("%F %T", *got);
    }
  }
}

// next_after agrees with a second-by-second scan of matches_at.
TEST(CronNext, AgreesWithScan) {
  const std::vector<std::string> exprs = {"*/7 */13 * * * *", "0 0 */5 * * mon,thu", "45 59 23 28-31 * *",
                                          "0 30 1 29 2,3 *"};
  // The starts lie shortly before the end of February in a leap year, a common year and a century
  // year without a leap day, so the scans cross the month end in each.
  const std::vector<std::chrono::sys_seconds> starts = {at(2024, 2, 26, 22, 0, 1), at(2023, 2, 27, 23, 59, 58),
                                                        at(2100, 2, 27, 5, 6, 7)};
  const auto horizon = std::chrono::days{5};
  for (const auto& e : exprs) {
    const CronExpression cron = parsed(e);
    for (const auto start : starts) {
      std::optional<std::chrono::sys_seconds> scanned;
      // Starts one second late because next_after excludes its starting instant. A scan without a
      // match takes 432,000 steps, so a longer horizon costs test time.
      for (auto t = start + std::chrono::seconds{1}; t <= start + horizon; t += std::chrono::seconds{1}) {
        if (cron.matches_at(t)) {
          scanned = t;
          break;
        }
      }
      const auto next = cron.next_after(start);
      if (scanned) {
        ASSERT_TRUE(next.has_value()) << e;
        EXPECT_EQ(*next, *scanned) << e << " from " << date::format("%F %T", start);
      } else if (next) {
        // No match within the horizon does not mean no run at all. For "0 30 1 29 2,3 *" from 27
        // February 2023 the next run is 29 March, past the five days, so the result is only
        // required to lie beyond the horizon and to match.
        EXPECT_GT(*next, start + horizon) << e;
        EXPECT_TRUE(cron.matches_at(*next)) << e;
      }
    }
  }
}

}  // namespace
}  // namespace quorvel::core
