// Credentials on requests: the fixed-secret strategies and the key rule,
// the token cache of the minting strategies (margin, one mint in flight,
// failed mints, invalidation, saturating expiries), and that no key or
// token reaches an error text or an event.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/async/clock.hpp"
#include "common/log.hpp"
#include "common/secret_text.hpp"
#include "tamrix/llm/deployment/auth_strategy.hpp"
#include "tamrix/llm/client_fixtures.hpp"
#include "tamrix/llm/deployment/token_cache.hpp"

namespace quorvel::tamrix::deployment {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using common::async::SystemTime;

using llm::testing::run;

// Starts with one header of its own, so the tests can check that a strategy appends its headers
// and leaves the existing one in front.
net::Request json_request() {
  net::Request request;
  request.method = "POST";
  request.url = "https://api.example.com/v1/chat/completions";
  request.headers.push_back({"Content-Type", "application/json"});
  return request;
}

// The headers apply() added after the request's own one.
net::Headers added(const net::Request& request) { return net::Headers(request.headers.begin() + 1, request.headers.end()); }

TEST(FixedSecretStrategies, HeadersOfEveryKind) {
  struct Case {
    std::shared_ptr<const AuthStrategy> auth;
    const char* kind;
    net::Headers headers;
    std::vector<std::string> credential_headers;
    std::optional<std::string> api_key;
  };
  // The AnthropicHeader placement sends the key alone, while AnthropicApiKeyAuth also adds a
  // version header, which is not listed as a credential because it holds no secret. The AWS token
  // is sent like a bearer key, but api_key() does not report it.
  const std::vector<Case> cases = {
      {static_none(), "static_none", {}, {}, std::nullopt},
      {ApiKeyAuth::make("k-1", ApiKeyPlacement::Bearer), "api_key_bearer", {{"Authorization", "Bearer k-1"}},
       {"Authorization"}, "k-1"},
      {ApiKeyAuth::make("k-1", ApiKeyPlacement::XApiKey), "api_key_x_api_key", {{"x-api-key", "k-1"}},
       {"x-api-key"}, "k-1"},
      {ApiKeyAuth::make("k-1", ApiKeyPlacement::XGoogApiKey), "api_key_x_goog_api_key", {{"x-goog-api-key", "k-1"}},
       {"x-goog-api-key"}, "k-1"},
      {ApiKeyAuth::make("k-1", ApiKeyPlacement::AnthropicHeader), "api_key_anthropic", {{"x-api-key", "k-1"}},
       {"x-api-key"}, "k-1"},
      {AnthropicApiKeyAuth::make("k-1"), "anthropic_api_key",
       {{"x-api-key", "k-1"}, {"anthropic-version", "2023-06-01"}}, {"x-api-key"}, "k-1"},
      {AnthropicApiKeyAuth::make("k-1", "2099-01-01 beta"), "anthropic_api_key",
       {{"x-api-key", "k-1"}, {"anthropic-version", "2099-01-01 beta"}}, {"x-api-key"}, "k-1"},
      {AwsBearerTokenAuth::make("ABSK-token"), "aws_bearer_token", {{"Authorization", "Bearer ABSK-token"}},
       {"Authorization"}, std::nullopt},
      // An empty key passes the rule and is sent as it is.
      {ApiKeyAuth::make("", ApiKeyPlacement::Bearer), "api_key_bearer", {{"Authorization", "Bearer "}},
       {"Authorization"}, ""},
      {ApiKeyAuth::make("", ApiKeyPlacement::XApiKey), "api_key_x_api_key", {{"x-api-key", ""}}, {"x-api-key"}, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.auth->kind(), c.kind);
    EXPECT_EQ(c.auth->api_key(), c.api_key) << c.kind;
    auto applied = run(c.auth->apply(json_request()));
    ASSERT_TRUE(applied) << c.kind;
    EXPECT_EQ(applied->headers.front(), (net::Header{"Content-Type", "application/json"}));
    EXPECT_EQ(added(*applied), c.headers) << c.kind;
    EXPECT_EQ(applied->credential_headers, c.credential_headers) << c.kind;
    EXPECT_EQ(applied->url, "https://api.example.com/v1/chat/completions");
    // A fixed secret has nothing cached to drop, yet invalidate must still succeed so that callers
    // can treat all strategies alike.
    EXPECT_TRUE(run(c.auth->invalidate())) << c.kind;
  }
  // Compares pointers: both calls must return the same shared object.
  EXPECT_EQ(static_none(), static_none());
}

TEST(FixedSecretStrategies, KeyRuleRefusesWithoutTheKey) {
  // The key with a NUL is built with an explicit length, because the constructor for C strings
  // would stop at the NUL and leave "nul", which passes. A line break matters because it would end
  // the header and start another. Spaces are refused at any position, including the ends.
  const std::string keys[] = {
      "sk-abc def", "tab\tkey", "line\nbreak", "cr\r\nX-Injected: 1", std::string("nul\0x", 5), "del\x7f",
      "k\xC3\xA9y", "\xff", " lead", "trail ",
  };
  // Installed before any strategy is made, so events from construction are captured along with
  // those from apply.
  const auto capture = common::log::CaptureSink::install();
  for (const std::string& key : keys) {
    std::vector<std::shared_ptr<const AuthStrategy>> strategies = {
        ApiKeyAuth::make(key, ApiKeyPlacement::Bearer),      ApiKeyAuth::make(key, ApiKeyPlacement::XApiKey),
        ApiKeyAuth::make(key, ApiKeyPlacement::XGoogApiKey), ApiKeyAuth::make(key, ApiKeyPlacement::AnthropicHeader),
        AnthropicApiKeyAuth::make(key),                      AwsBearerTokenAuth::make(key),
    };
    for (const auto& auth : strategies) {
      // Making a strategy with a bad key does not fail; the key is simply not reported here, and
      // the refusal comes from apply.
      EXPECT_EQ(auth->api_key(), std::nullopt) << auth->kind();
      auto refused = run(auth->apply(json_request()));
      ASSERT_FALSE(refused) << auth->kind();
      EXPECT_EQ(refused.error().kind(), AuthError::Kind::InvalidApiKey);
      // The text identifies the key only by strategy and length. The length counts bytes, not
      // characters: the key with the accented letter has 4.
      EXPECT_EQ(refused.error().to_string(), "auth strategy '" + std::string(auth->kind()) +
                                                 "' api_key contains a control character or non-ASCII byte (len=" +
                                                 std::to_string(key.size()) + ")");
      EXPECT_EQ(refused.error().to_string().find(key), std::string::npos);
    }
  }
  EXPECT_EQ(run(ApiKeyAuth::make("sk-abc def", ApiKeyPlacement::Bearer)->apply(json_request())).error().to_string(),
            "auth strategy 'api_key_bearer' api_key contains a control character or non-ASCII byte (len=10)");
  // Runs after all refusals, so it searches everything that was logged for any of the keys.
  for (const auto& event : capture->events()) {
    for (const std::string& key : keys) EXPECT_EQ(event.to_string().find(key), std::string::npos);
  }
  // Every printable ASCII byte but space passes.
  std::string all;
  // The range runs from the exclamation mark to the tilde, 94 characters. The counter is an int so
  // that the comparison and the cast do not depend on whether char is signed.
  for (int b = 0x21; b <= 0x7E; ++b) all += static_cast<char>(b);
  EXPECT_TRUE(passes_key_rule(all));
  EXPECT_TRUE(passes_key_rule(""));
  EXPECT_FALSE(passes_key_rule(" "));
  EXPECT_FALSE(passes_key_rule("\x20"));
  EXPECT_FALSE(passes_key_rule("\x80"));
}

TEST(SecretTextHolder, ZeroesWhatItHeldAndWhatItTookFrom) {
  // A hundred characters are too many for the buffer inside a std::string in the common libraries,
  // so the text is on the heap and the move can hand over that buffer.
  std::string long_key(100, 'k');
  common::SecretText held(std::move(long_key));
  const char* buffer = held.get().data();
  // The check covers the whole capacity, not just the 100 characters, so bytes left behind the end
  // of the text would be noticed as well.
  const std::size_t capacity = held.get().capacity();
  ASSERT_EQ(held.get(), std::string(100, 'k'));
  held.wipe();  // keeps the buffer, so its bytes can be read
  EXPECT_FALSE(held.has());
  for (std::size_t i = 0; i < capacity; ++i) ASSERT_EQ(buffer[i], '\0') << i;

  // A short text is copied out of the source's own buffer: that one is zeroed too.
  std::string short_key = "sk-short";
  // This pointer leads into short_key itself, which stays in scope, so the bytes can still be read
  // after the move. A plain string move might leave the characters there.
  const char* source = short_key.data();
  common::SecretText taken(std::move(short_key));
  EXPECT_EQ(taken.get(), "sk-short");
  for (std::size_t i = 0; i < 8; ++i) ASSERT_EQ(source[i], '\0') << i;
}

// A minting strategy of the tests: its mint hands out "tok-N" (N counts the
// mints), valid for `lifetime` after the clock's wall time, and fails while
// `fail` is set.
class MintingTestAuth final : public AuthStrategy {
 public:
  // The cache judges freshness by the same clock that dates the tokens, so advancing it ages them
  // by an exact amount. The clock is held by reference and must outlive the strategy. The name
  // given to the cache shows up in its event names.
  MintingTestAuth(common::async::Clock& clock, std::chrono::nanoseconds lifetime)
      : clock_(clock), lifetime_(lifetime), cache_("gcp_oauth", clock) {}

  asio::awaitable<Result<net::Request, AuthError>> apply(net::Request request) const override {
    // The cache calls this function only when it holds no token that is fresh enough; otherwise it
    // adds the stored one. The function captures this, so the strategy must stay alive until the
    // coroutine has finished.
    co_return co_await cache_.apply(std::move(request), [this]() -> asio::awaitable<Result<MintedToken, AuthError>> {
      // Yield a few times, as a network mint would.
      for (int i = 0; i < 3; ++i) co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
      // Counted before the failure check, so a failed mint uses up a number too: if the second
      // mint fails, the next token is tok-3. The atomic increment also gives each mint its own
      // number when several threads are running.
      const int n = ++mints;
      if (fail.load()) co_return Err(AuthError::rejected_by_upstream("gcp_oauth", "5e1ec7ed"));
      co_return MintedToken{common::SecretText("tok-" + std::to_string(n)),
                            token_expiry(clock_.system_now(), lifetime_)};
    });
  }
  std::string_view kind() const noexcept override { return "gcp_oauth"; }
  asio::awaitable<Result<void, AuthError>> invalidate() const override {
    co_await cache_.invalidate();
    co_return Result<void, AuthError>{};
  }
  std::optional<std::string> api_key() const override { return std::nullopt; }

  // Mutable because apply is const but still has to count; the cache below is mutable for the same
  // reason.
  mutable std::atomic<int> mints{0};
  std::atomic<bool> fail{false};

 private:
  common::async::Clock& clock_;
  std::chrono::nanoseconds lifetime_;
  mutable TokenCache cache_;
};

// Turns every outcome into text, so that a failed comparison shows the refusal itself and not just
// that there was one.
std::string bearer_of(const Result<net::Request, AuthError>& applied) {
  if (!applied) return "refused: " + applied.error().to_string();
  for (const auto& header : applied->headers) {
    if (header.name == "Authorization") return header.value;
  }
  return "no header";
}

TEST(TokenCacheMargin, SixtySecondsLeftMintsAndOneNanosecondMoreDoesNot) {
  // Far from both ends of the time range, so none of the expiry sums below saturates.
  const SystemTime start{std::chrono::hours(24 * 365 * 50)};
  struct Case {
    std::chrono::nanoseconds lifetime;
    std::chrono::nanoseconds advance;  // after the first mint
    int mints_after_second_apply;
  };
  // A token is reused only while strictly more than 60 s are left. The margin applies to stored
  // tokens, not to new ones: with a lifetime of 60 s or even 0 s, the token just minted is still
  // sent, but the next apply mints again.
  const Case cases[] = {
      {3600s, 0s, 1},
      {3600s, 3540s - 1ns, 1},  // 60 s and 1 ns left: cached
      {3600s, 3540s, 2},        // exactly 60 s left: a mint
      {3600s, 3600s, 2},        // expired
      {3600s, 7200s, 2},        // long past
      {60s, 0s, 2},             // born with only the margin left
      {60s + 1ns, 0s, 1},
      {0s, 0s, 2},
  };
  for (const Case& c : cases) {
    common::async::ManualClock clock(start);
    MintingTestAuth auth(clock, c.lifetime);
    EXPECT_EQ(bearer_of(run(auth.apply(json_request()))), "Bearer tok-1");
    clock.advance(c.advance);
    const std::string second = bearer_of(run(auth.apply(json_request())));
    EXPECT_EQ(auth.mints.load(), c.mints_after_second_apply) << c.lifetime.count() << " " << c.advance.count();
    // The number in the token equals the count of mints, which shows that the second request
    // carries the newest token and not an older one.
    EXPECT_EQ(second, "Bearer tok-" + std::to_string(c.mints_after_second_apply));
  }
}

TEST(TokenCacheMargin, ExpirySumsSaturate) {
  const SystemTime late = SystemTime::max() - 30s;
  // The sum would pass the largest time by 3570 s; wrapping would give a date in the distant past.
  EXPECT_EQ(token_expiry(late, 3600s), SystemTime::max());
  EXPECT_EQ(token_expiry(late, std::chrono::nanoseconds::max()), SystemTime::max());
  // A negative lifetime counts as zero, so the token expires now and not before it was made.
  EXPECT_EQ(token_expiry(SystemTime{}, -5s), SystemTime{});
  EXPECT_EQ(token_expiry(SystemTime{}, 5s), SystemTime{} + 5s);

  // A clock near the end of time: every apply mints, none wraps or stops.
  common::async::ManualClock clock(SystemTime::max() - 10s);
  // The expiry is capped at the end of time, only 10 s ahead. That is within the margin, so each
  // token is already too old for the next apply.
  MintingTestAuth auth(clock, std::chrono::nanoseconds::max());
  EXPECT_EQ(bearer_of(run(auth.apply(json_request()))), "Bearer tok-1");
  EXPECT_EQ(bearer_of(run(auth.apply(json_request()))), "Bearer tok-2");

  // A token that never expires stays cached.
  common::async::ManualClock now(SystemTime{std::chrono::hours(1)});
  MintingTestAuth forever(now, std::chrono::nanoseconds::max());
  run(forever.apply(json_request()));
  // The capped expiry is still far more than the margin away after a year, so no new mint is due.
  now.advance(std::chrono::hours(24 * 365));
  EXPECT_EQ(bearer_of(run(forever.apply(json_request()))), "Bearer tok-1");
  EXPECT_EQ(forever.mints.load(), 1);
}

TEST(TokenCacheMint, FailedMintKeepsTheOldEntryAndInvalidateForcesAMint) {
  const auto capture = common::log::CaptureSink::install();
  common::async::ManualClock clock(SystemTime{std::chrono::hours(1000)});
  MintingTestAuth auth(clock, 3600s);

  // invalidate on an empty cache changes nothing.
  EXPECT_TRUE(run(auth.invalidate()));
  EXPECT_EQ(auth.mints.load(), 0);

  EXPECT_EQ(bearer_of(run(auth.apply(json_request()))), "Bearer tok-1");
  clock.advance(3550s);  // 50 s left: the next apply mints
  auth.fail = true;
  // The stored token still has 50 s of life, but apply does not fall back on it: within the
  // margin, a failed mint is returned to the caller as an error.
  auto refused = run(auth.apply(json_request()));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "auth strategy 'gcp_oauth' rejected by upstream (fingerprint: 5e1ec7ed)");
  // One mint for the first token and one failed attempt; a retry inside apply would have made it
  // 3.
  EXPECT_EQ(auth.mints.load(), 2);
  // No retry inside apply: the following apply mints again, and succeeds.
  auth.fail = false;
  // The second mint used up its number, so this one yields tok-3, and the apply after it is served
  // from the cache.
  EXPECT_EQ(bearer_of(run(auth.apply(json_request()))), "Bearer tok-3");
  EXPECT_EQ(bearer_of(run(auth.apply(json_request()))), "Bearer tok-3");

  // A failed mint while the old token is still fresh never happens: the
  // old entry serves. After invalidate the next apply mints although the
  // token's real expiry is far away.
  EXPECT_TRUE(run(auth.invalidate()));
  EXPECT_EQ(bearer_of(run(auth.apply(json_request()))), "Bearer tok-4");
  EXPECT_EQ(auth.mints.load(), 4);

  // The mint's events, and no token in any of them.
  EXPECT_EQ(capture->find("auth.gcp_oauth.mint.start").size(), 4U);
  // Four mints were started: the first, third and fourth succeeded and the second failed. Applies
  // served from the cache log no mint, or there would be more.
  EXPECT_EQ(capture->find("auth.gcp_oauth.mint.ok").size(), 3U);
  const auto errors = capture->find("auth.gcp_oauth.mint.error");
  ASSERT_EQ(errors.size(), 1U);
  EXPECT_EQ(errors[0].level, common::log::Level::Error);
  EXPECT_EQ(errors[0].target, kAuthTarget);
  // Asserted, not just expected, because the lines below index both fields.
  ASSERT_EQ(errors[0].fields.size(), 2U);
  EXPECT_EQ(errors[0].fields[0].key, "auth_strategy_kind");
  EXPECT_EQ(errors[0].fields[0].value, "gcp_oauth");
  EXPECT_EQ(errors[0].fields[1].key, "latency_ms");
  for (const auto& ok : capture->find("auth.gcp_oauth.mint.ok")) EXPECT_EQ(ok.level, common::log::Level::Info);
  for (const auto& event : capture->events()) EXPECT_EQ(event.to_string().find("tok-"), std::string::npos);
}

TEST(TokenCacheMint, TwoAppliesOnAnEmptyCacheMintOnce) {
  common::async::ManualClock clock(SystemTime{std::chrono::hours(1000)});
  MintingTestAuth auth(clock, 3600s);
  // Everything runs on one thread, so the two tasks can only interleave where a coroutine
  // suspends. The yields inside the mint give the second apply its chance to start while the first
  // mint is in flight; it must then wait for that token instead of minting its own. The list of
  // results needs no lock for the same reason.
  asio::io_context io;
  std::vector<std::string> seen;
  for (int i = 0; i < 2; ++i) {
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> { seen.push_back(bearer_of(co_await auth.apply(json_request()))); },
        asio::detached);
  }
  // Returns once both coroutines have finished, which also means that the locals they refer to are
  // still alive for as long as they run.
  io.run();
  EXPECT_EQ(auth.mints.load(), 1);
  EXPECT_EQ(seen, (std::vector<std::string>{"Bearer tok-1", "Bearer tok-1"}));
}

TEST(TokenCacheMint, ThirtyTwoTasksOnFourThreadsMintOnce) {
  common::async::ManualClock clock(SystemTime{std::chrono::hours(1000)});
  // Each task holds its own shared pointer, so the strategy lives until the last coroutine is done
  // with it.
  const auto auth = std::make_shared<MintingTestAuth>(clock, 3600s);
  asio::thread_pool pool(4);
  std::vector<std::future<std::string>> results;
  for (int i = 0; i < 32; ++i) {
    results.push_back(asio::co_spawn(
        pool, [auth]() -> asio::awaitable<std::string> { co_return bearer_of(co_await auth->apply(json_request())); },
        asio::use_future));
  }
  // Waits for each task in turn and rethrows anything it threw, so an exception in a coroutine
  // fails the test.
  for (auto& result : results) EXPECT_EQ(result.get(), "Bearer tok-1");
  pool.join();
  // Tasks that arrive during the mint wait for it and later ones find the token cached, so the
  // count is 1 however the threads are scheduled.
  EXPECT_EQ(auth->mints.load(), 1);
}

}  // namespace
}  // namespace quorvel::tamrix::deployment
