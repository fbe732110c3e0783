/*
 * Pins down how a retry policy turns a failed attempt's number and error text into a decision and
 * a delay, and how it is written to and read from JSON. Delays are checked through next_delay, the
 * decision through should_retry, and on_failure then has to combine the two. Most tests are
 * tables: a struct describes a case and one loop runs them, putting a name, index or input text
 * into the failure message. Expected durations come from small helpers that build pairs of seconds
 * and nanoseconds, a form that reaches far beyond what chrono nanoseconds can hold. The JSON tests
 * compare exact text, error positions included, so rewording a message counts as a change in
 * behaviour.
 */
#include "core/store_api/retry_policy.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "common/async/clock.hpp"

namespace quorvel::core {

// gtest finds this by argument-dependent lookup, which does not search unnamed namespaces, so it
// has to stay outside the one below. A second and a half prints as 1s+500000000ns.
void PrintTo(const RetryDuration& d, std::ostream* os) { *os << d.secs << "s+" << d.nanos << "ns"; }

namespace {

using std::chrono::nanoseconds;

// 4294967295, the attempt number at which adding one would wrap to 0.
constexpr std::uint32_t kMaxAttempt = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t kMaxSecs = std::numeric_limits<std::uint64_t>::max();

RetryDuration secs(std::uint64_t s) { return RetryDuration::seconds(s); }
// Splits a nanosecond count into a normalised pair: 2'500'000'000 becomes 2 s and 500'000'000 ns.
// The remainder is below one billion, so the cast loses nothing.
RetryDuration ns(std::uint64_t n) { return RetryDuration{n / 1'000'000'000, static_cast<std::uint32_t>(n % 1'000'000'000)}; }

// The retry limit of 5 has no bearing on the delay tests: next_delay ignores it and still answers
// for attempt 1000.
RetryPolicy policy_with(Backoff backoff) { return RetryPolicy{5, backoff, RetryFilter::any()}; }

// ---------------------------------------------------------------------------
// Delays

struct DelayCase {
  std::string name;
  Backoff backoff;
  // Counted from 1. Attempt 0 is accepted too and gives no delay.
  std::uint32_t attempt;
  RetryDuration expected;
};

TEST(RetryPolicyDelay, Table) {
  // The delay is the base doubled once for each attempt after the first, then cut to the cap.
  // Attempt 6 gives 32 s; attempt 7 would give 64 s and is held at 60 s.
  const auto exp_1s_60s = Backoff::exponential(secs(1), secs(60));
  // The cap of ten years is far above 2^31 ns, roughly 2.1 s, so the limit on the exponent shows
  // up on its own rather than being hidden by the cap.
  const auto exp_1ns_10y = Backoff::exponential(ns(1), secs(10ull * 365 * 24 * 3600));
  // Linear delay is the increment times the attempt: 5 s, 10 s, then 15 s cut to 12 s.
  const auto lin_5s_12s = Backoff::linear(secs(5), secs(12));
  // Doubling this base overflows 64-bit seconds. The result has to end at the cap and not wrap
  // round to a short wait.
  const auto huge_exp = Backoff::exponential(RetryDuration{kMaxSecs, 999'999'999}, RetryDuration{kMaxSecs, 999'999'999});
  // The cap has 5 ns where the increment has 1 ns, so the expected result proves that the cap was
  // applied and not that the increment was returned unchanged.
  const auto huge_lin = Backoff::linear(RetryDuration{kMaxSecs, 1}, RetryDuration{kMaxSecs, 5});
  // Some rows exercise the carry from nanoseconds to seconds: 1.5 s doubled twice is exactly 6 s,
  // and a fixed delay of 1 s plus 2'500'000'000 ns comes out as 3.5 s. The uncapped linear row
  // multiplies 7 ns by 4294967295, about 30 s, which no longer fits in 32 bits of nanoseconds.
  const std::vector<DelayCase> cases = {
      {"exp 1", exp_1s_60s, 1, secs(1)},
      {"exp 2", exp_1s_60s, 2, secs(2)},
      {"exp 3", exp_1s_60s, 3, secs(4)},
      {"exp 4", exp_1s_60s, 4, secs(8)},
      {"exp 5", exp_1s_60s, 5, secs(16)},
      {"exp 6", exp_1s_60s, 6, secs(32)},
      {"exp 7", exp_1s_60s, 7, secs(60)},
      {"exp 8", exp_1s_60s, 8, secs(60)},
      {"exp 1000", exp_1s_60s, 1000, secs(60)},
      {"exp u32 max", exp_1s_60s, kMaxAttempt, secs(60)},
      {"exp attempt 0", exp_1s_60s, 0, RetryDuration::zero()},
      // The exponent stops at 31: 2^31 ns from attempt 32 on.
      {"exp 1ns 31", exp_1ns_10y, 31, ns(1ull << 30)},
      {"exp 1ns 32", exp_1ns_10y, 32, ns(1ull << 31)},
      {"exp 1ns 33", exp_1ns_10y, 33, ns(1ull << 31)},
      {"exp 1ns u32 max", exp_1ns_10y, kMaxAttempt, ns(1ull << 31)},
      {"exp sub-second base", Backoff::exponential(ns(1'500'000'000), secs(100)), 3, secs(6)},
      {"exp huge base is capped", huge_exp, kMaxAttempt, RetryDuration{kMaxSecs, 999'999'999}},
      {"lin 1", lin_5s_12s, 1, secs(5)},
      {"lin 2", lin_5s_12s, 2, secs(10)},
      {"lin 3", lin_5s_12s, 3, secs(12)},
      {"lin 4", lin_5s_12s, 4, secs(12)},
      {"lin u32 max", lin_5s_12s, kMaxAttempt, secs(12)},
      {"lin uncapped product", Backoff::linear(ns(7), RetryDuration{kMaxSecs, 0}), kMaxAttempt,
       ns(7ull * kMaxAttempt)},
      {"lin huge increment is capped", huge_lin, kMaxAttempt, RetryDuration{kMaxSecs, 5}},
      {"lin attempt 0", lin_5s_12s, 0, RetryDuration::zero()},
      {"fixed zero", Backoff::fixed(RetryDuration::zero()), 3, RetryDuration::zero()},
      {"fixed", Backoff::fixed(ns(2'500'000'000)), 1, ns(2'500'000'000)},
      {"fixed u32 max", Backoff::fixed(secs(7)), kMaxAttempt, secs(7)},
      {"fixed unnormalised nanos carry", Backoff::fixed(RetryDuration{1, 2'500'000'000u}), 1, ns(3'500'000'000)},
  };
  for (const auto& c : cases) {
    const RetryDuration got = policy_with(c.backoff).next_delay(c.attempt);
    EXPECT_EQ(got, c.expected) << c.name;
    // Holds for each row: nanoseconds stay below one full second, even when the policy was built
    // from a pair that broke this rule.
    EXPECT_LT(got.nanos, 1'000'000'000u) << c.name;
  }
}

// RetryDuration is unsigned and wider than chrono's nanoseconds, so each direction has a range to
// clamp: negative input becomes zero, and output that is too large becomes nanoseconds::max().
TEST(RetryDuration, ChronoConversionsSaturate) {
  EXPECT_EQ(RetryDuration::from_chrono(nanoseconds(-5)), RetryDuration::zero());
  EXPECT_EQ(RetryDuration::from_chrono(std::chrono::seconds(-3)), RetryDuration::zero());
  EXPECT_EQ(RetryDuration::from_chrono(std::chrono::milliseconds(1500)), ns(1'500'000'000));
  EXPECT_EQ(RetryDuration::from_chrono(nanoseconds::max()).to_chrono(), nanoseconds::max());

  EXPECT_EQ(ns(1'500'000'000).to_chrono(), std::chrono::milliseconds(1500));
  // A signed 64-bit count of nanoseconds ends at 9'223'372'036.854775807 s, so this is the last
  // whole second that fits.
  EXPECT_EQ(secs(9'223'372'036).to_chrono(), std::chrono::seconds(9'223'372'036));
  EXPECT_EQ(secs(9'223'372'037).to_chrono(), nanoseconds::max());  // just past the int64 range
  EXPECT_EQ((RetryDuration{kMaxSecs, 999'999'999}).to_chrono(), nanoseconds::max());

  // A capped delay far beyond the clock's range still lands on the last instant.
  using Steady = common::async::SteadyTime;
  // Starts above zero on purpose: one hour plus the largest delay exceeds the clock's range, so a
  // plain addition would overflow.
  const Steady now{std::chrono::hours(1)};
  const auto delay = policy_with(Backoff::fixed(secs(kMaxSecs))).next_delay(1);
  EXPECT_EQ(common::async::saturating_add(now, delay.to_chrono()), Steady::max());
}

// ---------------------------------------------------------------------------
// The retry rule

struct RetryCase {
  std::uint32_t max_retries;
  RetryFilter filter;
  // Number of the attempt that has just failed; it is retried while this is no greater than
  // max_retries.
  std::uint32_t attempt;
  std::string error;
  bool expected;
};

// Two conditions must both hold: the attempt is within the limit and the filter accepts the error
// text. The rows vary one while the other is satisfied, then mix them.
TEST(RetryPolicyShouldRetry, Table) {
  const auto timeout = RetryFilter::on_substring("timeout");
  // The needle with an embedded NUL is built with an explicit length. From a plain literal it
  // would stop at the NUL and become "a", which "ab" contains, and the last row would then wrongly
  // match.
  const std::vector<RetryCase> cases = {
      {3, RetryFilter::any(), 1, "boom", true},
      {3, RetryFilter::any(), 3, "boom", true},
      {3, RetryFilter::any(), 4, "boom", false},  // four attempts at most
      {3, RetryFilter::any(), kMaxAttempt, "boom", false},
      {0, RetryFilter::any(), 1, "boom", false},
      {kMaxAttempt, RetryFilter::any(), kMaxAttempt, "boom", true},
      {3, RetryFilter::never(), 1, "timeout", false},
      {3, timeout, 1, "read timeout after 5s", true},
      {3, timeout, 3, "timeout", true},
      {3, timeout, 4, "timeout", false},
      {3, timeout, 1, "Timeout while reading", false},  // case-sensitive
      {3, timeout, 1, "time out", false},
      {3, timeout, 1, "", false},
      {3, RetryFilter::on_substring(""), 1, "", true},  // empty needle: like any
      {3, RetryFilter::on_substring(""), 2, "boom", true},
      {3, RetryFilter::on_substring(""), 4, "boom", false},
      {3, RetryFilter::on_substring(std::string("a\0b", 3)), 1, std::string("xa\0bx", 5), true},
      {3, RetryFilter::on_substring(std::string("a\0b", 3)), 1, "ab", false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    // The backoff is only a filler here, since should_retry answers without giving a delay.
    const RetryPolicy p{c.max_retries, Backoff::fixed(secs(1)), c.filter};
    EXPECT_EQ(p.should_retry(c.attempt, c.error), c.expected) << "case " << i;
  }
}

// The queues' step after a failure: next attempt and delay together.
TEST(RetryPolicyOnFailure, GivesNextAttemptAndDelay) {
  const RetryPolicy exp{5, Backoff::exponential(secs(1), secs(10)), RetryFilter::any()};
  // A new task (attempt 1) is retried as 2, 3, 4, 5, 6 after 1, 2, 4, 8, 10 s.
  const std::vector<std::uint64_t> delays = {1, 2, 4, 8, 10};
  // Runs up to max_retries. The fifth delay would be 16 s and is cut to the cap of 10 s.
  for (std::uint32_t n = 1; n <= 5; ++n) {
    auto step = exp.on_failure(n, "boom");
    ASSERT_TRUE(step) << n;
    EXPECT_EQ(step->next_attempt, n + 1);
    // The delay belongs to the attempt that failed, not to the next one: after attempt 1 the wait
    // is 1 s, where attempt 2's number would give 2 s.
    EXPECT_EQ(step->delay, secs(delays[n - 1])) << n;
  }
  // Five retries make six attempts in all, so the sixth failure gets no next step.
  EXPECT_FALSE(exp.on_failure(6, "boom"));

  // max_retries 0 retries only an attempt 0, and that without delay.
  const RetryPolicy none{0, Backoff::fixed(secs(30)), RetryFilter::any()};
  auto zero = none.on_failure(0, "boom");
  ASSERT_TRUE(zero);
  EXPECT_EQ(zero->next_attempt, 1u);
  // The configured 30 s do not apply, because attempt 0 has no delay for any kind of backoff,
  // fixed included.
  EXPECT_EQ(zero->delay, RetryDuration::zero());
  EXPECT_FALSE(none.on_failure(1, "boom"));

  // The last attempt number holds rather than wrapping to 0.
  const RetryPolicy all{kMaxAttempt, Backoff::linear(secs(5), secs(12)), RetryFilter::any()};
  // The held number is still within max_retries, so such a task goes on being retried every 12 s.
  // A wrapped 0 would have brought an immediate retry and restarted the series.
  auto last = all.on_failure(kMaxAttempt, "boom");
  ASSERT_TRUE(last);
  EXPECT_EQ(last->next_attempt, kMaxAttempt);
  EXPECT_EQ(last->delay, secs(12));

  // The filter counts here as well: both calls are within the limit and differ only in the error
  // text.
  const RetryPolicy filtered{3, Backoff::fixed(secs(1)), RetryFilter::on_substring("timeout")};
  EXPECT_TRUE(filtered.on_failure(1, "read timeout"));
  EXPECT_FALSE(filtered.on_failure(1, "connection refused"));
}

// ---------------------------------------------------------------------------
// JSON form

TEST(RetryPolicyJson, WritesTheCompactForm) {
  // The whole string is compared, which fixes the order of the keys and the absence of spaces as
  // part of the format.
  const RetryPolicy p{3, Backoff::exponential(secs(1), secs(60)), RetryFilter::on_substring("timeout")};
  EXPECT_EQ(p.to_json(),
            R"({"max_retries":3,"backoff":{"kind":"exponential","base":{"secs":1,"nanos":0},"cap":{"secs":60,"nanos":0}},)"
            R"("retry_on":{"kind":"on_substring","needle":"timeout"}})");

  // The cap is given as 2 s plus 1'500'000'000 ns and must be written normalised, as 3 s and
  // 500000000 ns.
  const RetryPolicy q{0, Backoff::linear(ns(1'000'000'001), RetryDuration{2, 1'500'000'000u}), RetryFilter::never()};
  EXPECT_EQ(q.to_json(),
            R"({"max_retries":0,"backoff":{"kind":"linear","increment":{"secs":1,"nanos":1},"cap":{"secs":3,"nanos":500000000}},)"
            R"("retry_on":{"kind":"never"}})");

  // Filters without a needle write their kind alone, while a zero duration still writes both of
  // its fields.
  const RetryPolicy r{7, Backoff::fixed(RetryDuration::zero()), RetryFilter::any()};
  EXPECT_EQ(r.to_json(),
            R"({"max_retries":7,"backoff":{"kind":"fixed","delay":{"secs":0,"nanos":0}},"retry_on":{"kind":"any"}})");
}

TEST(RetryPolicyJson, RoundTrips) {
  // Reaches for the extremes: the largest 32-bit and 64-bit values, which must survive without
  // rounding, an empty needle, and one holding a quote, a backslash, a newline, a control
  // character and a two-byte UTF-8 sequence.
  const std::vector<RetryPolicy> policies = {
      {0, Backoff::fixed(RetryDuration::zero()), RetryFilter::any()},
      {kMaxAttempt, Backoff::fixed(RetryDuration{kMaxSecs, 999'999'999}), RetryFilter::never()},
      {3, Backoff::exponential(ns(1), secs(60)), RetryFilter::on_substring("timeout")},
      {1, Backoff::linear(ns(250'000'000), secs(12)), RetryFilter::on_substring("")},
      {2, Backoff::fixed(secs(5)), RetryFilter::on_substring("quote \" slash \\ nl \n ctl \x01 \xC3\xA9")},
  };
  for (const auto& p : policies) {
    const std::string text = p.to_json();
    auto back = RetryPolicy::read_json(text);
    ASSERT_TRUE(back) << text << ": " << back.error().to_string();
    EXPECT_EQ(*back, p) << text;
    // Writing the policy again must give the same bytes, so repeated loading and saving never
    // changes the stored text.
    EXPECT_EQ(back->to_json(), text);
  }
}

struct AcceptCase {
  std::string name;
  std::string text;
  RetryPolicy expected;
};

// Reading is more lenient than writing: several spellings lead to the same policy, though only the
// compact form is ever written.
TEST(RetryPolicyJson, ReadsEveryAcceptedForm) {
  const RetryPolicy exp3{3, Backoff::exponential(secs(1), secs(60)), RetryFilter::on_substring("timeout")};
  // With kind allowed in last place, the fields before it can't be judged until the variant is
  // known. For the same reason a malformed delay does no harm in an exponential backoff, which has
  // no such field. Durations may be [secs, nanos] pairs, and variants may be arrays that start
  // with their kind. Negative zero reads as 0, although -1 is refused.
  const std::vector<AcceptCase> cases = {
      {"unknown keys ignored",
       R"({"max_retries":1,"backoff":{"kind":"fixed","delay":{"secs":2,"nanos":0}},"retry_on":{"kind":"never","extra":true}})",
       {1, Backoff::fixed(secs(2)), RetryFilter::never()}},
      {"any order, whitespace, kind last, unknown policy key",
       " {\n \"retry_on\" : {\"needle\":\"timeout\", \"kind\":\"on_substring\"},\t\"x\":[1,{}],"
       " \"backoff\":{\"cap\":{\"nanos\":0,\"secs\":60},\"base\":{\"secs\":1,\"nanos\":0},\"kind\":\"exponential\"},"
       " \"max_retries\":3 } ",
       exp3},
      {"fields of other variants ignored",
       R"({"max_retries":3,"backoff":{"delay":"not a duration","kind":"exponential","base":[1,0],"cap":[60,0],"increment":null},"retry_on":{"kind":"on_substring","needle":"timeout"}})",
       exp3},
      {"positional forms",
       R"([3,["exponential",[1,0],{"secs":60,"nanos":0}],["on_substring","timeout"]])", exp3},
      {"positional unit variant", R"([0,["linear",[5,0],[12,0]],["any"]])",
       {0, Backoff::linear(secs(5), secs(12)), RetryFilter::any()}},
      {"nanos carried into secs", R"({"max_retries":2,"backoff":{"kind":"fixed","delay":{"secs":1,"nanos":2500000000}},"retry_on":{"kind":"any"}})",
       {2, Backoff::fixed(ns(3'500'000'000)), RetryFilter::any()}},
      {"largest values",
       R"({"max_retries":4294967295,"backoff":{"kind":"fixed","delay":{"secs":18446744073709551615,"nanos":999999999}},"retry_on":{"kind":"any"}})",
       {kMaxAttempt, Backoff::fixed(RetryDuration{kMaxSecs, 999'999'999}), RetryFilter::any()}},
      {"negative zero", R"({"max_retries":-0,"backoff":{"kind":"fixed","delay":[0,0]},"retry_on":["never"]})",
       {0, Backoff::fixed(RetryDuration::zero()), RetryFilter::never()}},
  };
  for (const auto& c : cases) {
    auto got = RetryPolicy::read_json(c.text);
    ASSERT_TRUE(got) << c.name << ": " << got.error().to_string();
    EXPECT_EQ(*got, c.expected) << c.name;
  }
}

struct RejectCase {
  std::string text;
  // Full message with its position, compared as a whole.
  std::string error;
};

TEST(RetryPolicyJson, RejectsMalformedPolicies) {
  // These two fragments are spliced into many inputs, and their lengths are built into the
  // expected columns. The prefix with max_retries takes 17 characters and this one 55, so the
  // closing brace of the first case stands in column 73. Changing either fragment shifts the
  // columns.
  const std::string fixed = R"("backoff":{"kind":"fixed","delay":{"secs":1,"nanos":0}})";
  const std::string any = R"("retry_on":{"kind":"any"})";
  // Strictness varies by level: a duration refuses unknown keys such as millis, which the policy
  // and its variants ignore. Lengths reported for positional variants leave out the leading kind,
  // so ["any",1] has length 1 where 0 is expected. Nanoseconds normally carry, but with seconds
  // already at the 64-bit maximum the extra second is an error and is not clamped.
  const std::vector<RejectCase> cases = {
      {R"({"max_retries":1,)" + fixed + "}", "missing field `retry_on` at line 1 column 73"},
      {R"({"max_retries":1,)" + fixed + R"(,"retry_on":{"kind":"sometimes"}})",
       "unknown variant `sometimes`, expected one of `any`, `never`, `on_substring` at line 1 column 103"},
      {R"({"max_retries":1,"backoff":{"kind":"random"},)" + any + "}",
       "unknown variant `random`, expected one of `fixed`, `exponential`, `linear` at line 1 column 43"},
      {R"({"max_retries":-1,)" + fixed + "," + any + "}", "invalid value: integer `-1`, expected u32 at line 1 column 17"},
      {R"({"max_retries":4294967296,)" + fixed + "," + any + "}",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 25"},
      {R"({"max_retries":1.5,)" + fixed + "," + any + "}",
       "invalid type: floating point `1.5`, expected u32 at line 1 column 18"},
      {R"({"max_retries":"3",)" + fixed + "," + any + "}", "invalid type: string \"3\", expected u32 at line 1 column 18"},
      {R"({"max_retries":1,"max_retries":2,)" + fixed + "," + any + "}",
       "duplicate field `max_retries` at line 1 column 30"},
      {R"({"max_retries":1,"backoff":{"kind":"fixed"},)" + any + "}", "missing field `delay` at line 1 column 43"},
      {R"({"max_retries":1,"backoff":{"delay":[1,0]},)" + any + "}", "missing field `kind` at line 1 column 42"},
      {R"({"max_retries":1,"backoff":{"kind":"fixed","kind":"fixed","delay":[1,0]},)" + any + "}",
       "duplicate field `kind` at line 1 column 49"},
      {R"({"max_retries":1,"backoff":{"kind":"fixed","delay":[1,0],"delay":[2,0]},)" + any + "}",
       "duplicate field `delay` at line 1 column 64"},
      {R"({"max_retries":1,"backoff":{"kind":3},)" + any + "}",
       "invalid type: integer `3`, expected variant identifier at line 1 column 36"},
      {R"({"max_retries":1,"backoff":"fixed",)" + any + "}",
       "invalid type: string \"fixed\", expected internally tagged enum Backoff at line 1 column 34"},
      {R"({"max_retries":1,"backoff":{"kind":"fixed","delay":{"secs":1,"nanos":0,"millis":5}},)" + any + "}",
       "unknown field `millis`, expected `secs` or `nanos` at line 1 column 79"},
      {R"({"max_retries":1,"backoff":{"kind":"fixed","delay":{"secs":1}},)" + any + "}",
       "missing field `nanos` at line 1 column 61"},
      {R"({"max_retries":1,"backoff":{"kind":"fixed","delay":{"secs":-1,"nanos":0}},)" + any + "}",
       "invalid value: integer `-1`, expected u64 at line 1 column 61"},
      {R"({"max_retries":1,"backoff":{"kind":"fixed","delay":{"secs":1,"nanos":4294967296}},)" + any + "}",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 79"},
      {R"({"max_retries":1,"backoff":{"kind":"fixed","delay":{"secs":18446744073709551615,"nanos":1000000000}},)" + any +
           "}",
       "overflow deserializing Duration at line 1 column 99"},
      {R"({"max_retries":1,"backoff":{"kind":"fixed","delay":[1]},)" + any + "}",
       "invalid length 1, expected struct Duration with 2 elements at line 1 column 54"},
      {R"({"max_retries":1,"backoff":["exponential",[1,0]],)" + any + "}",
       "invalid length 1, expected struct variant Backoff::Exponential with 2 elements at line 1 column 48"},
      {R"({"max_retries":1,)" + fixed + R"(,"retry_on":["any",1]})",
       "invalid length 1, expected struct variant RetryFilter::Any with 0 elements at line 1 column 93"},
      {R"({"max_retries":1,)" + fixed + R"(,"retry_on":[]})", "missing field `kind` at line 1 column 86"},
      {R"({"max_retries":1,)" + fixed + R"(,"retry_on":{"kind":"on_substring","needle":7}})",
       "invalid type: integer `7`, expected a string at line 1 column 117"},
      {R"([1,["fixed",[1,0]]])", "invalid length 2, expected struct RetryPolicy with 3 elements at line 1 column 19"},
      {"[]", "invalid length 0, expected struct RetryPolicy with 3 elements at line 1 column 2"},
      {"null", "invalid type: null, expected struct RetryPolicy at line 1 column 4"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"max_retries":1,)" + fixed + "," + any + "} x", "trailing characters at line 1 column 101"},
      {R"({"max_retries":1,)" + fixed + "," + any, "EOF while parsing an object at line 1 column 98"},
  };
  for (const auto& c : cases) {
    auto got = RetryPolicy::read_json(c.text);
    // Fatal on purpose: the next line reads the error, which exists only if parsing failed.
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error().to_string(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace quorvel::core
