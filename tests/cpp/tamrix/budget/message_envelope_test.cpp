/*
 * Checks when a message counts as expired, how a time to live is made from float seconds, and that
 * copies of an envelope are independent. Most expiry checks pass in the current time, which makes
 * them exact to the nanosecond; one form reads the system clock instead. The instants at both ends
 * of the date range show that the arithmetic does not wrap.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>

#include "tamrix/l3/message_envelope.hpp"

namespace quorvel::tamrix {
namespace {

using namespace std::chrono_literals;
using common::time::UtcDateTime;

// Sets only the two fields that expiry depends on and leaves the rest at their defaults.
MessageEnvelope sent(UtcDateTime at, std::optional<Ttl> ttl) {
  MessageEnvelope e;
  e.sent_at = at;
  e.ttl = ttl;
  return e;
}

TEST(MessageEnvelope, ExpiresStrictlyAfterItsTimeToLive) {
  const UtcDateTime created = *UtcDateTime::from_civil(2026, 5, 1, 9);
  const MessageEnvelope e = sent(created, Ttl{60, 0});
  EXPECT_FALSE(e.is_expired(created.plus(59s)));
  EXPECT_FALSE(e.is_expired(created.plus(60s)));
  EXPECT_TRUE(e.is_expired(created.plus(60s + 1ns)));
  // Without a time to live a message does not expire, however late it is.
  EXPECT_FALSE(sent(created, std::nullopt).is_expired(created.plus(1000h)));
  // A time-to-live that reaches past the last instant never elapses, and
  // adding it wraps nothing: the largest one there is, from the last second.
  const UtcDateTime last{UtcDateTime::from_civil(262143, 12, 31, 23, 59, 59)->seconds, 999'999'999};
  EXPECT_FALSE(sent(last.plus(-1s), Ttl{std::numeric_limits<std::uint64_t>::max(), 999'999'999}).is_expired(last));
  // From the first instant to the last is about 524,288 years, or 1.65e13 seconds. The time to
  // live of about 1.8e19 seconds is still longer, so the message has not expired.
  const UtcDateTime first{UtcDateTime::from_civil(-262144, 1, 1)->seconds, 0};
  EXPECT_FALSE(sent(first, Ttl{std::numeric_limits<std::uint64_t>::max(), 0}).is_expired(last));
  EXPECT_TRUE(sent(created, Ttl{0, 0}).is_expired(created.plus(1ns)));
  EXPECT_FALSE(sent(created, Ttl{0, 0}).is_expired(created));
  EXPECT_TRUE(sent(created, Ttl{0, 5}).is_expired(created.plus(6ns)));
  EXPECT_FALSE(sent(created, Ttl{0, 5}).is_expired(created.plus(5ns)));
  // The clock form reads the system clock: long past, and just made.
  EXPECT_TRUE(sent(created, Ttl{60, 0}).is_expired());
  const UtcDateTime now = UtcDateTime::from_system(std::chrono::system_clock::now());
  // An hour leaves ample room for a slow run between reading the clock above and the check.
  EXPECT_FALSE(sent(now, Ttl{3600, 0}).is_expired());
}

TEST(MessageEnvelope, FloatSecondsRoundToTheNearestNanosecond) {
  struct Case {
    double secs;
    std::uint64_t want_secs;
    std::uint32_t want_nanos;
  };
  // The ties are real because a double holds 1/1024 exactly. A decimal such as 2.5e-9 has no exact
  // double, so it lies slightly to one side of the half and rounds that way. Negative zero is
  // accepted as zero.
  const Case cases[] = {
      {0.0, 0, 0},
      {-0.0, 0, 0},
      {1.5, 1, 500'000'000},
      {0.1, 0, 100'000'000},       // 0.1000000000000000055...
      {2.5e-9, 0, 3},              // just above 2.5 ns
      {1.0 / 1024, 0, 976'562},    // 976562.5 ns exactly: to even
      {3.0 / 1024, 0, 2'929'688},  // 2929687.5 ns exactly: to even
      {1.0000000005, 1, 1},        // just above the half
      {3600.0, 3600, 0},
      {1e-300, 0, 0},
      {18446744073709549568.0, 18446744073709549568ull, 0},  // the largest double below 2^64
  };
  for (const Case& c : cases) {
    std::string error;
    auto ttl = ttl_from_secs(c.secs, error);
    ASSERT_TRUE(ttl.has_value()) << c.secs << ": " << error;
    EXPECT_EQ(ttl->secs, c.want_secs) << c.secs;
    EXPECT_EQ(ttl->nanos, c.want_nanos) << c.secs;
  }
  // Minus infinity gets the negative text, so the sign is judged before the size. The last value
  // is 2^64, the next double after the largest one accepted above.
  const std::pair<double, const char*> refused[] = {
      {-1e-9, "cannot convert float seconds to Duration: value is negative"},
      {-std::numeric_limits<double>::infinity(), "cannot convert float seconds to Duration: value is negative"},
      {std::nan(""), "cannot convert float seconds to Duration: value is either too big or NaN"},
      {std::numeric_limits<double>::infinity(),
       "cannot convert float seconds to Duration: value is either too big or NaN"},
      {18446744073709551616.0, "cannot convert float seconds to Duration: value is either too big or NaN"},
  };
  for (const auto& [secs, text] : refused) {
    std::string error;
    EXPECT_FALSE(ttl_from_secs(secs, error).has_value()) << secs;
    EXPECT_EQ(error, text) << secs;
  }
}

TEST(MessageEnvelope, CopiesShareNothing) {
  MessageEnvelope a;
  auto delegation = std::make_unique<DelegationPayload>();
  delegation->task_description = "index";
  a.payload = std::move(delegation);
  // The payload sits behind a unique_ptr, so copying the envelope has to build a second object; if
  // the two shared one, the change made through b would show in a.
  MessageEnvelope b = a;
  std::get<0>(b.payload)->task_description = "changed";
  EXPECT_EQ(std::get<0>(a.payload)->task_description, "index");
  EXPECT_EQ(payload_label(b.payload), "Delegation");
  // A default envelope holds a System payload, not the first alternative of the variant, so
  // std::get<0> on it would throw.
  EXPECT_EQ(payload_label(MessageEnvelope{}.payload), "System");
}

}  // namespace
}  // namespace quorvel::tamrix
