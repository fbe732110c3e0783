#include "vorda/middleware/rate_limit/rate_limit.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/async/clock.hpp"
#include "common/log.hpp"

namespace quorvel::vorda {
namespace {

namespace asio = boost::asio;
using common::async::ManualClock;
using common::async::SystemTime;
using std::chrono::seconds;

constexpr std::uint64_t kStart = 1'700'000'000;

// What the JWT layer puts into a request; the limiter reads only `sub`.
struct StandInClaims {
  std::string sub;
  std::string role;
};

SystemTime at(std::int64_t unix_secs) { return SystemTime{} + seconds(unix_secs); }

Response run(const Router& router, Request request) {
  asio::io_context io;
  std::optional<Response> out;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { out.emplace(co_await router.call(std::move(request))); }, asio::detached);
  io.run();
  return std::move(*out);
}

Request get(std::string target = "/") {
  Request r;
  r.method = "GET";
  r.target = std::move(target);
  return r;
}

Request as_user(std::string sub) {
  Request r = get();
  r.extensions.insert(StandInClaims{std::move(sub), "admin"});
  return r;
}

std::optional<std::string> header_of(const Response& r, std::string_view name) {
  for (const auto& h : r.headers) {
    if (h.name == name) return h.value;
  }
  return std::nullopt;
}

// A router whose one route answers `status` and counts the calls that reach it.
struct Counted {
  explicit Counted(int status = 200, net::Headers headers = {}) {
    (void)router.route("/", HttpMethod::Get, [this, status, headers](Request) -> asio::awaitable<Response> {
      ++reached;
      Response r;
      r.status = status;
      r.headers = headers;
      r.body = "inner";
      co_return r;
    });
  }
  Router router;
  int reached = 0;
};

TEST(RateLimitBody, IsTheFixedSixtyByteText) {
  EXPECT_EQ(kRateLimitedBody, R"({"error":"rate limit exceeded","code":"RATE_LIMIT_EXCEEDED"})");
  EXPECT_EQ(kRateLimitedBody.size(), 60u);
}

TEST(GlobalRateLimit, TwoPerMinuteRefusesTheThirdAndReopensAfterTheWindow) {
  ManualClock clock(at(kStart));
  auto limiter = std::make_shared<GlobalRateLimiter>(RateLimitConfig{2, 60}, clock);
  EXPECT_EQ(limiter->window_start(), kStart);
  Counted app;
  app.router.layer(global_rate_limit_layer(limiter));
  auto logs = common::log::CaptureSink::install();

  EXPECT_EQ(run(app.router, get()).status, 200);
  clock.advance(seconds(59));
  EXPECT_EQ(run(app.router, get()).status, 200);
  const Response refused = run(app.router, get());
  EXPECT_EQ(app.reached, 2);
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.body, kRateLimitedBody);
  const net::Headers expected{{"content-type", "application/json"}, {"retry-after", "60"}};
  EXPECT_EQ(refused.headers, expected);  // and no x-ratelimit-*

  const auto warned = logs->find("rate limit exceeded");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].level, common::log::Level::Warn);
  EXPECT_EQ(warned[0].target, "quorvel_vorda::middleware::rate_limit");
  EXPECT_TRUE(warned[0].fields.empty());

  clock.advance(seconds(1));  // 60 s after the build
  const Response reopened = run(app.router, get());
  EXPECT_EQ(reopened.status, 200);
  EXPECT_TRUE(reopened.headers.empty());  // passing answers are not decorated
  EXPECT_EQ(limiter->count(), 1u);
  EXPECT_EQ(limiter->window_start(), kStart + 60);
}

TEST(GlobalRateLimit, EdgeSettings) {
  // A limit of 0 refuses the whole window opened at build time; each later
  // window lets exactly its opening request through.
  {
    ManualClock clock(at(kStart));
    GlobalRateLimiter limiter(RateLimitConfig{0, 60}, clock);
    EXPECT_FALSE(limiter.check());
    EXPECT_FALSE(limiter.check());
    clock.advance(seconds(60));
    EXPECT_TRUE(limiter.check());
    EXPECT_FALSE(limiter.check());
    clock.advance(seconds(125));
    EXPECT_TRUE(limiter.check());
    EXPECT_FALSE(limiter.check());
  }
  // A 10-second window still answers retry-after "60".
  {
    ManualClock clock(at(kStart));
    Counted app;
    app.router.layer(global_rate_limit_layer(std::make_shared<GlobalRateLimiter>(RateLimitConfig{1, 10}, clock)));
    EXPECT_EQ(run(app.router, get()).status, 200);
    const Response refused = run(app.router, get());
    EXPECT_EQ(refused.status, 429);
    EXPECT_EQ(header_of(refused, "retry-after"), "60");
    clock.advance(seconds(10));
    EXPECT_EQ(run(app.router, get()).status, 200);
  }
  // A clock before the epoch counts as 0 and the limiter keeps working.
  {
    ManualClock clock(at(-500));
    GlobalRateLimiter limiter(RateLimitConfig{1, 60}, clock);
    EXPECT_EQ(limiter.window_start(), 0u);
    EXPECT_TRUE(limiter.check());
    EXPECT_FALSE(limiter.check());
  }
}

TEST(AuthRateLimitConfig, DefaultsAndAZeroRetryAfterTakenAsOne) {
  const AuthRateLimitConfig defaults;
  EXPECT_EQ(defaults.max_tracked_keys, 10000u);
  EXPECT_EQ(defaults.authenticated_rpm, 1000u);
  EXPECT_EQ(defaults.anonymous_rpm, 60u);
  EXPECT_EQ(defaults.burst_size, 50u);
  EXPECT_EQ(defaults.retry_after_secs, 60u);
  EXPECT_EQ(AuthRateLimitConfig(10, 5, 1, 0).retry_after_secs, 1u);
}

TEST(RateLimitedResponse, CarriesTheDecisionInOrder) {
  const Response r = rate_limited_response(110, 0, kStart + 60, 7);
  EXPECT_EQ(r.status, 429);
  EXPECT_EQ(r.body, kRateLimitedBody);
  const net::Headers expected{{"content-type", "application/json"},
                              {"retry-after", "7"},
                              {"x-ratelimit-limit", "110"},
                              {"x-ratelimit-remaining", "0"},
                              {"x-ratelimit-reset", std::to_string(kStart + 60)}};
  EXPECT_EQ(r.headers, expected);
}

class UserRateLimit : public ::testing::Test {
 protected:
  UserRateLimit() { app.router.layer(user_rate_limit_layer(config, &claims_subject<StandInClaims>, clock)); }

  ManualClock clock{at(kStart)};
  std::shared_ptr<const AuthRateLimitConfig> config = std::make_shared<const AuthRateLimitConfig>();
  Counted app;
};

TEST_F(UserRateLimit, AnAuthenticatedSubjectGets1050AMinuteThen429UntilTheWindowEnds) {
  auto logs = common::log::CaptureSink::install();
  clock.advance(seconds(5));  // the window opens at the subject's first request, not at the build
  const std::uint64_t window_start = kStart + 5;
  for (int i = 1; i <= 1050; ++i) {
    const Response r = run(app.router, as_user("alice"));
    ASSERT_EQ(r.status, 200) << i;
    ASSERT_EQ(header_of(r, "x-ratelimit-remaining"), std::to_string(1050 - i));
    if (i == 1) clock.advance(seconds(30));
  }
  const Response refused = run(app.router, as_user("alice"));
  EXPECT_EQ(app.reached, 1050);
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.body, kRateLimitedBody);
  EXPECT_EQ(header_of(refused, "retry-after"), "60");
  EXPECT_EQ(header_of(refused, "x-ratelimit-limit"), "1050");
  EXPECT_EQ(header_of(refused, "x-ratelimit-remaining"), "0");
  EXPECT_EQ(header_of(refused, "x-ratelimit-reset"), std::to_string(window_start + 60));

  const auto warned = logs->find("per-user rate limit exceeded");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].level, common::log::Level::Warn);
  EXPECT_EQ(warned[0].target, "quorvel_vorda::auth::rate_limit");
  ASSERT_EQ(warned[0].fields.size(), 1u);
  EXPECT_EQ(warned[0].fields[0].key, "user");
  EXPECT_EQ(warned[0].fields[0].value, "alice");

  // The window ran from the first request: 60 s after it a new one opens.
  clock.advance(seconds(30));
  const Response again = run(app.router, as_user("alice"));
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(header_of(again, "x-ratelimit-remaining"), "1049");
  EXPECT_EQ(header_of(again, "x-ratelimit-reset"), std::to_string(window_start + 120));
}

TEST_F(UserRateLimit, UnauthenticatedClientsShareOneBucketOf110AndSubjectsHaveTheirOwn) {
  auto logs = common::log::CaptureSink::install();
  for (int i = 0; i < 110; ++i) {
    Request r = get();
    r.headers.push_back({"x-forwarded-for", i % 2 ? "10.0.0.1" : "10.0.0.2"});  // two clients, one bucket
    ASSERT_EQ(run(app.router, std::move(r)).status, 200) << i;
  }
  const Response refused = run(app.router, get());
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(header_of(refused, "x-ratelimit-limit"), "110");
  const auto warned = logs->find("per-user rate limit exceeded");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].fields.at(0).value, "anonymous");

  // Two tokens of one subject count in one bucket; another subject is untouched.
  const Response first = run(app.router, as_user("bob"));
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(header_of(first, "x-ratelimit-limit"), "1050");
  Request second = get();
  second.extensions.insert(StandInClaims{"bob", "viewer"});
  EXPECT_EQ(header_of(run(app.router, std::move(second)), "x-ratelimit-remaining"), "1048");
  EXPECT_EQ(header_of(run(app.router, as_user("carol")), "x-ratelimit-remaining"), "1049");
}

TEST_F(UserRateLimit, DecoratesEveryForwardedAnswerReplacingInnerValues) {
  Counted failing(503, {{"X-RateLimit-Limit", "999"}, {"x-ratelimit-reset", "1"}, {"x-other", "kept"}});
  failing.router.layer(user_rate_limit_layer(config, &claims_subject<StandInClaims>, clock));
  const Response r = run(failing.router, as_user("dave"));
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.body, "inner");
  int limits = 0;
  for (const auto& h : r.headers) limits += h.name == "X-RateLimit-Limit" || h.name == "x-ratelimit-limit";
  EXPECT_EQ(limits, 1);
  EXPECT_EQ(header_of(r, "x-ratelimit-limit"), "1050");
  EXPECT_EQ(header_of(r, "x-ratelimit-remaining"), "1049");
  EXPECT_EQ(header_of(r, "x-ratelimit-reset"), std::to_string(kStart + 60));
  EXPECT_EQ(header_of(r, "x-other"), "kept");
}

TEST_F(UserRateLimit, ASubjectWithALineFeedIsLoggedInItsSafeForm) {
  auto logs = common::log::CaptureSink::install();
  auto tiny = std::make_shared<const AuthRateLimitConfig>(0, 0, 0, 60);
  Counted small;
  small.router.layer(user_rate_limit_layer(tiny, &claims_subject<StandInClaims>, clock));
  EXPECT_EQ(run(small.router, as_user("mallory\nINFO forged line")).status, 429);
  const auto warned = logs->find("per-user rate limit exceeded");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].fields.at(0).value.find('\n'), std::string::npos);
  EXPECT_TRUE(warned[0].fields.at(0).value.starts_with("<unsafe:")) << warned[0].fields.at(0).value;
}

TEST(UserRateLimiterCheck, WindowArithmetic) {
  // Expiry is taken modulo 2^32 on the low halves, so a window opened just
  // before the 32-bit wrap of Unix time still runs its full length.
  const std::int64_t near_wrap = (std::int64_t{1} << 32) - 10;
  ManualClock clock(at(near_wrap));
  UserRateLimiter limiter(10000, clock);
  EXPECT_EQ(limiter.check("k", 3, 60), (RateLimitDecision{3, 2, std::uint64_t(near_wrap) + 60, true}));
  clock.advance(seconds(30));  // past the wrap
  EXPECT_EQ(limiter.check("k", 3, 60), (RateLimitDecision{3, 1, std::uint64_t(near_wrap) + 60, true}));
  EXPECT_EQ(limiter.check("k", 3, 60), (RateLimitDecision{3, 0, std::uint64_t(near_wrap) + 60, true}));
  EXPECT_EQ(limiter.check("k", 3, 60), (RateLimitDecision{3, 0, std::uint64_t(near_wrap) + 60, false}));
  clock.advance(seconds(30));
  const std::uint64_t now = std::uint64_t(near_wrap) + 60;
  EXPECT_EQ(limiter.check("k", 3, 60), (RateLimitDecision{3, 2, now + 60, true}));

  // A limit of 0: a new key's first request is counted in its fresh window
  // and refused; the request that reopens an expired window passes.
  EXPECT_EQ(limiter.check("zero", 0, 60), (RateLimitDecision{0, 0, now + 60, false}));
  clock.advance(seconds(60));
  EXPECT_EQ(limiter.check("zero", 0, 60), (RateLimitDecision{0, 0, now + 120, true}));

  // reset saturates rather than wrapping.
  EXPECT_EQ(limiter.check("huge", 5, UINT64_MAX).reset, UINT64_MAX);
}

TEST(UserRateLimiterCheck, SweepsExpiredKeysOnlyAboveTheThreshold) {
  ManualClock clock(at(kStart));
  UserRateLimiter limiter(10000, clock);
  for (int i = 0; i < 10001; ++i) limiter.check("user:old" + std::to_string(i), 5, 60);
  EXPECT_EQ(limiter.tracked_keys(), 10001u);

  // All inside their window: nothing is removed.
  clock.advance(seconds(59));
  limiter.check("user:fresh", 5, 60);
  EXPECT_EQ(limiter.tracked_keys(), 10002u);

  // Now the 10001 have run out: they all go before the next check counts,
  // and the fresh key stays.
  clock.advance(seconds(1));
  const RateLimitDecision d = limiter.check("user:old0", 5, 60);
  EXPECT_TRUE(d.allowed);
  EXPECT_EQ(d.remaining, 4u);  // a new window, not the old count
  EXPECT_EQ(limiter.tracked_keys(), 2u);
}

// 16 threads x 1,000 checks within one window: every increment counts.
TEST(RateLimitReliability, ConcurrentChecksLoseNoIncrement) {
  constexpr int kThreads = 16;
  constexpr int kChecks = 1000;
  constexpr std::uint64_t kTotal = kThreads * kChecks;
  ManualClock clock(at(kStart));

  const auto hammer = [&](auto&& one) {
    std::vector<std::thread> threads;
    std::atomic<bool> go{false};
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        while (!go.load()) std::this_thread::yield();
        for (int i = 0; i < kChecks; ++i) one(t);
      });
    }
    go = true;
    for (auto& th : threads) th.join();
  };

  // One per-user key with room for all: the remaining counts seen are
  // exactly 16,000 distinct values, so no two checks read one count.
  {
    UserRateLimiter limiter(10000, clock);
    std::vector<std::vector<std::uint64_t>> seen(kThreads);
    hammer([&](int t) { seen[t].push_back(limiter.check("user:shared", 2 * kTotal, 60).remaining); });
    std::set<std::uint64_t> distinct;
    for (const auto& s : seen) distinct.insert(s.begin(), s.end());
    EXPECT_EQ(distinct.size(), kTotal);
    EXPECT_EQ(*distinct.begin(), kTotal);
    EXPECT_EQ(*distinct.rbegin(), 2 * kTotal - 1);
    EXPECT_EQ(limiter.check("user:shared", 2 * kTotal, 60).remaining, kTotal - 1);
  }
  // The same key with a limit of half: exactly half pass.
  {
    UserRateLimiter limiter(10000, clock);
    std::atomic<std::uint64_t> allowed{0};
    hammer([&](int) { allowed += limiter.check("user:shared", kTotal / 2, 60).allowed; });
    EXPECT_EQ(allowed.load(), kTotal / 2);
  }
  // The global limiter inside one window: exactly max_requests pass and
  // every request is counted.
  {
    GlobalRateLimiter limiter(RateLimitConfig{kTotal / 2, 60}, clock);
    std::atomic<std::uint64_t> allowed{0};
    hammer([&](int) { allowed += limiter.check(); });
    EXPECT_EQ(allowed.load(), kTotal / 2);
    EXPECT_EQ(limiter.count(), kTotal);
  }
}

}  // namespace
}  // namespace quorvel::vorda
