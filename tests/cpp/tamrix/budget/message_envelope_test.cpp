#include <gtest/gtest.h>

#include <chrono>

#include "tamrix/l3/message_envelope.hpp"

namespace quorvel::tamrix {
namespace {

using namespace std::chrono_literals;
using common::time::UtcDateTime;

TEST(MessageEnvelope, ExpiresStrictlyAfterItsTimeToLive) {
  const UtcDateTime created = *UtcDateTime::from_civil(2026, 5, 1, 9);
  const MessageEnvelope e{created, std::chrono::nanoseconds(60s)};
  EXPECT_FALSE(e.is_expired(created.plus(59s)));
  EXPECT_FALSE(e.is_expired(created.plus(60s)));
  EXPECT_TRUE(e.is_expired(created.plus(60s + 1ns)));
  EXPECT_FALSE((MessageEnvelope{created, std::nullopt}.is_expired(created.plus(1000h))));
  // A time-to-live that reaches past the last instant never elapses, and
  // adding it wraps nothing.
  const UtcDateTime last{UtcDateTime::from_civil(262143, 12, 31, 23, 59, 59)->seconds, 999'999'999};
  EXPECT_FALSE((MessageEnvelope{last.plus(-1s), std::chrono::nanoseconds::max()}.is_expired(last)));
  EXPECT_TRUE((MessageEnvelope{created, 0ns}.is_expired(created.plus(1ns))));
  EXPECT_TRUE((MessageEnvelope{created, -5s}.is_expired(created.plus(1ns))));
  // The clock form reads the system clock: long past, and just made.
  EXPECT_TRUE((MessageEnvelope{created, std::chrono::nanoseconds(60s)}.is_expired()));
  const UtcDateTime now = UtcDateTime::from_system(std::chrono::system_clock::now());
  EXPECT_FALSE((MessageEnvelope{now, std::chrono::nanoseconds(1h)}.is_expired()));
}

}  // namespace
}  // namespace quorvel::tamrix
