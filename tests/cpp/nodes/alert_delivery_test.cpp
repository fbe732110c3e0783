// The alert delivery loop on an injected clock (exact back-off gaps, which
// statuses end or repeat the attempts, the warning of an attempt without a
// response), the max_retries reading, the payload time text and the removal
// of URL secrets from error texts.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "../common/async_test_util.hpp"
#include "common/async/clock.hpp"
#include "common/log.hpp"
#include "core/value/value.hpp"
#include "net/net_error.hpp"
#include "nodes/monitoring/alert_delivery.hpp"

namespace {

using namespace std::chrono_literals;
using quorvel::common::async::ManualClock;
using quorvel::common::async::SystemTime;
using quorvel::core::Value;
using quorvel::core::ValueMap;
using namespace quorvel::nodes::monitoring;
namespace testing_util = quorvel::common::async::testing;

TEST(AlertBackoff, DoublesFrom100AndStopsWaitingPastTheWidth) {
  const std::vector<std::uint64_t> first = {100, 200, 400, 800, 1600, 3200, 6400, 12800, 25600, 51200};
  for (std::uint32_t n = 1; n <= first.size(); ++n) EXPECT_EQ(backoff_ms(n), first[n - 1]) << n;
  // 100 << 63 keeps only what fits in 64 bits; from the 65th attempt on
  // every bit is shifted out.
  EXPECT_EQ(backoff_ms(64), (std::uint64_t{100} << 63));
  EXPECT_EQ(backoff_ms(65), 0u);
  EXPECT_EQ(backoff_ms(1000), 0u);
}

TEST(AlertMaxRetries, ReadsTheLow32BitsAndRefusesLoopsWithoutEnd) {
  const std::int64_t two32 = std::int64_t{1} << 32;
  const struct {
    ValueMap config;
    std::uint32_t kept;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {ValueMap{}, 3, nullptr},
      {ValueMap{{"max_retries", Value("7")}}, 3, nullptr},
      {ValueMap{{"max_retries", Value(2.0)}}, 3, nullptr},
      {ValueMap{{"max_retries", Value(0)}}, 0, nullptr},
      {ValueMap{{"max_retries", Value(1000)}}, 1000, nullptr},
      {ValueMap{{"max_retries", Value(two32)}}, 0, nullptr},
      {ValueMap{{"max_retries", Value(two32 + 2)}}, 2, nullptr},
      {ValueMap{{"max_retries", Value(-1)}}, 0, "invalid input 'max_retries': expected non-negative integer, got -1"},
      {ValueMap{{"max_retries", Value(1001)}}, 0, "invalid input 'max_retries': expected at most 1000, got 1001"},
      {ValueMap{{"max_retries", Value(two32 - 1)}}, 0,
       "invalid input 'max_retries': expected at most 1000, got 4294967295"},
  };
  for (const auto& c : cases) {
    auto got = read_max_retries(c.config);
    if (c.error == nullptr) {
      ASSERT_TRUE(got.ok()) << got.error().to_string();
      EXPECT_EQ(*got, c.kept);
    } else {
      ASSERT_FALSE(got.ok()) << c.error;
      EXPECT_EQ(got.error().to_string(), c.error);
    }
  }
}

// Answers attempts from a script (0: no response) and notes the clock's
// time of each attempt.
struct ScriptedTarget {
  ManualClock* clock;
  std::deque<int> statuses;
  std::vector<std::chrono::milliseconds> at;

  AttemptFn fn() {
    return [this](std::uint32_t) -> boost::asio::awaitable<AttemptResult> {
      at.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(clock->steady_now().time_since_epoch()));
      const int status = statuses.size() > 1 ? statuses.front() : statuses.back();
      if (statuses.size() > 1) statuses.pop_front();
      co_return status == 0 ? AttemptResult{0, "could not connect"} : AttemptResult{status, {}};
    };
  }
};

struct LoopRun {
  DeliveryOutcome outcome;
  std::vector<std::chrono::milliseconds> at;
  std::vector<quorvel::common::log::Event> warnings;
};

// Runs the loop to its end, moving the clock 1 ms at a time, so a wait that
// ends early or late shows in the attempt times.
LoopRun run_loop(std::uint32_t max_retries, StatusRule rule, std::deque<int> statuses) {
  auto capture = quorvel::common::log::CaptureSink::install();
  ManualClock clock;
  ScriptedTarget target{&clock, std::move(statuses), {}};
  boost::asio::io_context io;
  const DeliveryPolicy policy{max_retries, rule, "quorvel_nodes::alerts::test", "test delivery failed"};
  auto done = testing_util::start(io, run_delivery(policy, clock, target.fn()));
  for (int step = 0; step < 200000 && !done->has_value(); ++step) {
    testing_util::drain(io);
    if (!done->has_value()) clock.advance(1ms);
  }
  EXPECT_TRUE(done->has_value());
  return LoopRun{done->value_or(DeliveryOutcome{}), target.at, capture->find("test delivery failed")};
}

TEST(AlertDeliveryLoop, WaitsExactly100200And400MsBetweenFourAttempts) {
  const LoopRun r = run_loop(3, StatusRule::Chat, {503});
  EXPECT_EQ(r.at, (std::vector<std::chrono::milliseconds>{0ms, 100ms, 300ms, 700ms}));
  EXPECT_FALSE(r.outcome.sent);
  EXPECT_EQ(r.outcome.response_status, 503);
  EXPECT_TRUE(r.warnings.empty());  // a status is never a warning
}

TEST(AlertDeliveryLoop, WhichStatusesEndTheAttempts) {
  const struct {
    const char* name;
    std::uint32_t max_retries;
    StatusRule rule;
    std::deque<int> statuses;
    std::size_t attempts;
    bool sent;
    std::int64_t status;
  } cases[] = {
      {"429 then 200 is retried by the chat types", 3, StatusRule::Chat, {429, 200}, 2, true, 200},
      {"429 stops the generic webhook", 3, StatusRule::Webhook, {429, 200}, 1, false, 429},
      {"500 is retried by the generic webhook", 3, StatusRule::Webhook, {500, 204}, 2, true, 204},
      {"404 stops at once", 3, StatusRule::Chat, {404, 200}, 1, false, 404},
      {"a redirect status stops at once", 3, StatusRule::Chat, {302, 200}, 1, false, 302},
      {"max_retries 0 is one attempt", 0, StatusRule::Chat, {503}, 1, false, 503},
      {"a later attempt without response keeps the last status", 1, StatusRule::Chat, {503, 0}, 2, false, 503},
      {"no response at all", 2, StatusRule::Chat, {0}, 3, false, 0},
  };
  for (const auto& c : cases) {
    const LoopRun r = run_loop(c.max_retries, c.rule, c.statuses);
    EXPECT_EQ(r.at.size(), c.attempts) << c.name;
    EXPECT_EQ(r.outcome.sent, c.sent) << c.name;
    EXPECT_EQ(r.outcome.response_status, c.status) << c.name;
  }
}

TEST(AlertDeliveryLoop, EachAttemptWithoutResponseLogsOneWarningWithItsNumber) {
  const LoopRun r = run_loop(2, StatusRule::Chat, {0});
  ASSERT_EQ(r.warnings.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& e = r.warnings[i];
    EXPECT_EQ(e.level, quorvel::common::log::Level::Warn);
    EXPECT_EQ(e.target, "quorvel_nodes::alerts::test");
    ASSERT_EQ(e.fields.size(), 2u);
    EXPECT_EQ(e.fields[0].key, "attempt");
    EXPECT_EQ(e.fields[0].value, std::to_string(i));
    EXPECT_EQ(e.fields[1].key, "error");
    EXPECT_EQ(e.fields[1].value, "could not connect");
  }
  EXPECT_EQ(r.at, (std::vector<std::chrono::milliseconds>{0ms, 100ms, 300ms}));
}

SystemTime at_utc(std::int64_t secs, std::int64_t nanos) {
  return SystemTime{std::chrono::duration_cast<SystemTime::duration>(std::chrono::seconds(secs) +
                                                                     std::chrono::nanoseconds(nanos))};
}

TEST(PayloadTimeText, FractionOnlyWhenNeededInTheFewestExactDigits) {
  const std::int64_t t = 1735787045;  // 2025-01-02T03:04:05Z
  const struct {
    std::int64_t nanos;
    const char* text;
  } cases[] = {
      {0, "2025-01-02T03:04:05+00:00"},
      {120000000, "2025-01-02T03:04:05.120+00:00"},
      {250000000, "2025-01-02T03:04:05.250+00:00"},
      {1000, "2025-01-02T03:04:05.000001+00:00"},
      {123456000, "2025-01-02T03:04:05.123456+00:00"},
      {1, "2025-01-02T03:04:05.000000001+00:00"},
      {999999999, "2025-01-02T03:04:05.999999999+00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(payload_time_text(at_utc(t, c.nanos)), c.text) << c.nanos;
  EXPECT_EQ(payload_time_text(at_utc(951782400, 0)), "2000-02-29T00:00:00+00:00");
}

TEST(MetadataValueText, EveryKind) {
  const struct {
    Value value;
    const char* text;  // nullptr: no text
  } cases[] = {
      {Value("a b"), "a b"},     {Value(-7), "-7"},           {Value(2.0), "2"},
      {Value(0.1), "0.1"},       {Value(1e-7), "0.0000001"},  {Value(-0.0), "-0"},
      {Value(1e21), "1000000000000000000000"},
      {Value(std::numeric_limits<double>::quiet_NaN()), "NaN"},
      {Value(-std::numeric_limits<double>::infinity()), "-inf"},
      {Value(true), "true"},     {Value(false), "false"},     {Value(), nullptr},
      {Value::bytes("x"), nullptr}, {Value(quorvel::core::Array{Value(1)}), nullptr},
      {Value(ValueMap{}), nullptr},
  };
  for (const auto& c : cases) {
    std::string text = "unchanged";
    const bool has = metadata_value_text(c.value, text);
    if (c.text == nullptr) {
      EXPECT_FALSE(has) << c.value.to_text();
    } else {
      EXPECT_TRUE(has);
      EXPECT_EQ(text, c.text);
    }
  }
}

TEST(UrlSecrets, ErrorTextsKeepOnlySchemeAndHost) {
  const std::string url = "https://user:pw-S3cret@hooks.example.test:8443/services/T0K3N/abc?token=Q9z&sig=abcdef";
  const std::vector<std::string> secrets = {"pw-S3cret", "user:", "T0K3N", "services", "token=Q9z", "Q9z",
                                            "abcdef"};
  const std::vector<std::string> texts = {
      "could not connect: POST " + url + ": Failed to connect",
      "request timed out: POST https://***@hooks.example.test:8443/services/T0K3N/abc?token=***&sig=abcdef: slow",
      // A form without the scheme, as a library might quote it.
      "bad target hooks.example.test:8443/services/T0K3N/abc?token=Q9z&sig=abcdef",
  };
  for (const std::string& t : texts) {
    const std::string clean = without_url_secrets(t, url);
    for (const std::string& s : secrets) EXPECT_EQ(clean.find(s), std::string::npos) << s << " in " << clean;
  }
  EXPECT_EQ(without_url_secrets("could not connect: POST " + url + ": Failed to connect", url),
            "could not connect: POST https://hooks.example.test:8443: Failed to connect");
  // A text that is not a URL at all is cut wherever pieces of it appear.
  const std::string odd = "not a url/with-Secr3tPath";
  EXPECT_EQ(without_url_secrets("invalid URL: " + odd, odd).find("Secr3tPath"), std::string::npos);
  // Nothing to remove: the text comes back as it was.
  EXPECT_EQ(without_url_secrets("connection refused", url), "connection refused");
}

}  // namespace
