/*
 * Counts requests in fixed windows held in memory and turns away those over the limit before the
 * inner service runs. The layer functions build nested callables that hand a shared limiter to a
 * coroutine, which calls check first and forwards the request only when it passes. The global path
 * keeps window start and count in two atomics, while the keyed path packs both into one word per
 * key, found through a sharded map. There the decision is taken before the inner service is
 * awaited, and its numbers are written onto the answer afterwards.
 */
#include "vorda/middleware/rate_limit/rate_limit.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <utility>

#include "common/fingerprint.hpp"
#include "common/log.hpp"

namespace quorvel::vorda {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kGlobalTarget = "quorvel_vorda::middleware::rate_limit";
constexpr std::string_view kUserTarget = "quorvel_vorda::auth::rate_limit";
constexpr std::uint64_t kUserWindowSecs = 60;

std::uint64_t unix_secs(const common::async::Clock& clock) noexcept {
  const auto since = std::chrono::duration_cast<std::chrono::seconds>(clock.system_now().time_since_epoch()).count();
  return since < 0 ? 0 : static_cast<std::uint64_t>(since);
}

// Compares against max - b, which cannot wrap, rather than forming a + b first. A reset time past
// 64 bits therefore stays at the maximum instead of turning into a small, long-gone second.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// The start fills the high half and the count the low half: pack(5, 3) is 0x0000000500000003.
// Sharing one word lets a single exchange replace both, so no thread pairs a new start with an old
// count.
std::uint64_t pack(std::uint32_t start, std::uint32_t count) noexcept {
  return (static_cast<std::uint64_t>(start) << 32) | count;
}
std::uint32_t start_of(std::uint64_t word) noexcept { return static_cast<std::uint32_t>(word >> 32); }
std::uint32_t count_of(std::uint64_t word) noexcept { return static_cast<std::uint32_t>(word); }

// Seconds since a window's start, both taken on their low 32 bits, so a
// start recorded before the 32-bit wrap still expires after it.
std::uint32_t elapsed_since(std::uint32_t start, std::uint64_t now) noexcept {
  // Unsigned subtraction gives the distance across the wrap: with start 4294967290 and now
  // 4294967300, the low half of now is 4, and 4 - 4294967290 modulo 2^32 is 10.
  return static_cast<std::uint32_t>(static_cast<std::uint32_t>(now) - start);
}

Response global_refusal() {
  Response r;
  r.status = 429;
  r.headers.push_back({"content-type", "application/json"});
  r.headers.push_back({"retry-after", "60"});
  r.body = std::string(kRateLimitedBody);
  return r;
}

using SharedService = std::shared_ptr<const Service>;

// Parameters are taken by value so that they live in the coroutine frame; a reference to the
// calling lambda's request would dangle once that lambda had returned.
asio::awaitable<Response> serve_global(std::shared_ptr<GlobalRateLimiter> limiter, SharedService inner,
                                       Request request) {
  if (!limiter->check()) {
    common::log::warn(kGlobalTarget, "rate limit exceeded");
    co_return global_refusal();
  }
  co_return co_await (*inner)(std::move(request));
}

struct UserLayerState {
  UserLayerState(std::shared_ptr<const AuthRateLimitConfig> config, SubjectOf subject_of,
                 const common::async::Clock& clock)
      : config(std::move(config)), subject_of(subject_of), limiter(this->config->max_tracked_keys, clock) {}

  // Must stay declared before limiter: members are initialised in this order, and limiter reads
  // max_tracked_keys through this->config because the constructor's parameter of the same name has
  // been moved from by then.
  std::shared_ptr<const AuthRateLimitConfig> config;
  SubjectOf subject_of;
  UserRateLimiter limiter;
};

asio::awaitable<Response> serve_user(std::shared_ptr<UserLayerState> state, SharedService inner, Request request) {
  const AuthRateLimitConfig& config = *state->config;
  // The view points into the request's claims, so its last use has to come before the request is
  // moved into the inner service.
  const std::optional<std::string_view> subject = state->subject_of(request);
  std::string key;
  std::uint64_t limit;
  if (subject) {
    key.reserve(5 + subject->size());
    // The prefix keeps a subject that is literally "anonymous" in its own bucket,
    // "user:anonymous", apart from the one shared by requests without claims.
    key.append("user:").append(*subject);
    // Widened before adding, so two large 32-bit settings cannot wrap to a tiny limit. The
    // defaults give 1000 + 50 = 1050 here and 60 + 50 = 110 for anonymous callers.
    limit = std::uint64_t{config.authenticated_rpm} + config.burst_size;
  } else {
    key = "anonymous";
    limit = std::uint64_t{config.anonymous_rpm} + config.burst_size;
  }
  const RateLimitDecision decision = state->limiter.check(key, limit, kUserWindowSecs);
  if (!decision.allowed) {
    // The subject comes from a token's claims: a control character in it
    // must not forge a log line.
    common::log::warn(kUserTarget, "per-user rate limit exceeded",
                      {{"user", subject ? common::log_safety::LogSafe(*subject).str() : std::string("anonymous")}});
    co_return rate_limited_response(decision.limit, decision.remaining, decision.reset, config.retry_after_secs);
  }
  Response response = co_await (*inner)(std::move(request));
  response.set_header("x-ratelimit-limit", std::to_string(decision.limit));
  response.set_header("x-ratelimit-remaining", std::to_string(decision.remaining));
  response.set_header("x-ratelimit-reset", std::to_string(decision.reset));
  co_return response;
}

}  // namespace

// The start is read through the parameter, not clock_, which is declared after window_start_ and
// so is not yet set at that point.
GlobalRateLimiter::GlobalRateLimiter(const RateLimitConfig& config, const common::async::Clock& clock)
    : max_requests_(config.max_requests),
      window_secs_(config.window_secs),
      window_start_(unix_secs(clock)),
      clock_(&clock) {}

bool GlobalRateLimiter::check() noexcept {
  const std::uint64_t now = unix_secs(*clock_);
  std::uint64_t start = window_start_.load(std::memory_order_acquire);
  // A clock that steps back gives 0 rather than a huge unsigned difference, so the current window
  // simply goes on.
  const std::uint64_t elapsed = now > start ? now - start : 0;
  // Of several threads that find the window expired, the exchange lets one open the new one. The
  // losers fall through and count themselves with the increment below.
  if (elapsed >= window_secs_ && window_start_.compare_exchange_strong(start, now, std::memory_order_acq_rel)) {
    count_.store(1, std::memory_order_relaxed);
    return true;
  }
  // fetch_add returns the count before this request, hence the + 1: with max_requests 100, a
  // returned 99 passes and a returned 100 is refused.
  return count_.fetch_add(1, std::memory_order_relaxed) + 1 <= max_requests_;
}

Layer global_rate_limit_layer(std::shared_ptr<GlobalRateLimiter> limiter) {
  return [limiter = std::move(limiter)](Service inner) -> Service {
    return [limiter, inner = std::make_shared<const Service>(std::move(inner))](Request request) {
      return serve_global(limiter, inner, std::move(request));
    };
  };
}

AuthRateLimitConfig::AuthRateLimitConfig(std::uint32_t authenticated_rpm, std::uint32_t anonymous_rpm,
                                         std::uint32_t burst_size, std::uint32_t retry_after_secs)
    : authenticated_rpm(authenticated_rpm),
      anonymous_rpm(anonymous_rpm),
      burst_size(burst_size),
      retry_after_secs(std::max<std::uint32_t>(retry_after_secs, 1)) {}

UserRateLimiter::UserRateLimiter(std::uint64_t max_tracked_keys, const common::async::Clock& clock)
    : max_tracked_keys_(max_tracked_keys), clock_(&clock) {}

std::uint64_t UserRateLimiter::now_secs() const noexcept { return unix_secs(*clock_); }

// Judges every key by the window of the check that triggered it, so callers sharing a limiter
// should pass the same window. It takes the shards' write locks, so check calls it before touching
// the map itself.
void UserRateLimiter::sweep(std::uint64_t window) {
  const std::uint64_t now = now_secs();
  words_.write_each_shard([&](auto& table) {
    const std::size_t removed = std::erase_if(table, [&](const auto& entry) {
      return elapsed_since(start_of(entry.second->load(std::memory_order_relaxed)), now) >= window;
    });
    tracked_.fetch_sub(removed, std::memory_order_relaxed);
  });
}

RateLimitDecision UserRateLimiter::check(std::string_view key, std::uint64_t limit, std::uint64_t window) {
  if (tracked_.load(std::memory_order_relaxed) > max_tracked_keys_) sweep(window);

  // Copies the shared pointer out, so the counter stays alive after the read ends even if a sweep
  // erases its entry meanwhile. An empty pointer means the key is not tracked.
  Word word = words_.read(key, [](const Word* w) { return w ? *w : Word(); });
  if (!word) {
    const auto start = static_cast<std::uint32_t>(now_secs());
    word = words_.write(key, [&](auto& table) {
      // Another thread may have added the key since the read above; then nothing is inserted and
      // its word is used, so both requests count on the same one.
      auto [it, inserted] = table.try_emplace(std::string(key));
      if (inserted) {
        // Starts at count 0 because the loop below counts this request like any other; starting at
        // 1 would count it twice.
        it->second = std::make_shared<std::atomic<std::uint64_t>>(pack(start, 0));
        tracked_.fetch_add(1, std::memory_order_relaxed);
      }
      return it->second;
    });
  }

  const std::uint64_t now = now_secs();
  RateLimitDecision decision;
  decision.limit = limit;
  std::uint64_t current = word->load(std::memory_order_relaxed);
  // A failed exchange reloads current and the pass is computed afresh, overwriting the decision's
  // fields, so what is returned matches the word that was actually stored.
  for (;;) {
    const std::uint32_t start = start_of(current);
    const std::uint32_t elapsed = elapsed_since(start, now);
    std::uint64_t next;
    if (elapsed < window) {
      // Saturates rather than wrapping, which would reopen a full window.
      const std::uint32_t count = count_of(current);
      const std::uint32_t counted = count == std::numeric_limits<std::uint32_t>::max() ? count : count + 1;
      next = pack(start, counted);
      // The test keeps the unsigned subtraction from wrapping: with limit 110, counted 3 leaves
      // 107 and counted 111 leaves 0.
      decision.remaining = limit > counted ? limit - counted : 0;
      decision.allowed = counted <= limit;
      // Rebuilds the full start from now, since the word holds only its low 32 bits: now 1000 and
      // elapsed 30 give start 970, and a window of 60 ends at 1030.
      decision.reset = saturating_add(now > elapsed ? now - elapsed : 0, window);
    } else {
      next = pack(static_cast<std::uint32_t>(now), 1);
      decision.remaining = limit > 1 ? limit - 1 : 0;
      decision.allowed = true;
      decision.reset = saturating_add(now, window);
    }
    if (word->compare_exchange_weak(current, next, std::memory_order_acq_rel, std::memory_order_relaxed)) break;
  }
  return decision;
}

Response rate_limited_response(std::uint64_t limit, std::uint64_t remaining, std::uint64_t reset,
                               std::uint32_t retry_after_secs) {
  Response r;
  r.status = 429;
  r.headers.reserve(5);
  r.headers.push_back({"content-type", "application/json"});
  r.headers.push_back({"retry-after", std::to_string(retry_after_secs)});
  r.headers.push_back({"x-ratelimit-limit", std::to_string(limit)});
  r.headers.push_back({"x-ratelimit-remaining", std::to_string(remaining)});
  r.headers.push_back({"x-ratelimit-reset", std::to_string(reset)});
  r.body = std::string(kRateLimitedBody);
  return r;
}

Layer user_rate_limit_layer(std::shared_ptr<const AuthRateLimitConfig> config, SubjectOf subject_of,
                            const common::async::Clock& clock) {
  // Made once per layer, outside the returned lambda, so all services this layer wraps count
  // against the same keys. Creating it inside would give each wrapped service separate windows.
  auto state = std::make_shared<UserLayerState>(std::move(config), subject_of, clock);
  return [state = std::move(state)](Service inner) -> Service {
    return [state, inner = std::make_shared<const Service>(std::move(inner))](Request request) {
      return serve_user(state, inner, std::move(request));
    };
  };
}

}  // namespace quorvel::vorda
