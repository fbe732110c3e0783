// The platform's two request limiters, both in process memory and both
// refusing with 429 and the same fixed JSON body:
//
// - GlobalRateLimiter: one fixed window shared by every request that passes
//   the middleware stack's layer, whatever its client or route. It adds no
//   headers to what it lets through.
// - UserRateLimiter: one 60-second window per caller, installed by the
//   authentication plug-in behind the JWT layer. The caller is the verified
//   subject ("user:" + `sub`), or one "anonymous" bucket shared by every
//   request without claims. Every answer carries x-ratelimit-limit,
//   x-ratelimit-remaining and x-ratelimit-reset.
//
// A window opens with the first request that finds it closed, never on a
// clock boundary, and that request always passes (even with a limit of 0).
// Refused requests are still counted. Counters live as long as the layer;
// a new router build starts new ones.
//
//   auto limiter = std::make_shared<GlobalRateLimiter>(RateLimitConfig{.max_requests = 100});
//   router.layer(global_rate_limit_layer(limiter));
//   router.layer(user_rate_limit_layer(std::make_shared<const AuthRateLimitConfig>(),
//                                      &claims_subject<JwtClaims>));
//
// Time: whole Unix seconds from the injected clock's wall time; a clock
// that reads before the epoch counts as 0.
//
// Thread safety: both limiters and the layers are called from any number
// of threads at once. The global limiter takes no lock; its count is
// approximate at a window boundary, where the request that opens the
// window sets the count to 1 over increments made in the same instant. The
// per-user limiter locks a shard only to find or add a key and to sweep;
// a key's count is one word updated by compare-and-swap, so no increment
// of a key is ever lost.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/async/clock.hpp"
#include "common/async/sharded_map.hpp"
#include "vorda/middleware/config/middleware_config.hpp"
#include "vorda/router/request.hpp"
#include "vorda/router/response.hpp"
#include "vorda/router/router.hpp"

namespace quorvel::vorda {

// The refusal body of both limiters: `error` before `code`, no white space.
inline constexpr std::string_view kRateLimitedBody = R"({"error":"rate limit exceeded","code":"RATE_LIMIT_EXCEEDED"})";
static_assert(kRateLimitedBody.size() == 60);

// One fixed-window counter for the whole router. The window starts when
// the limiter is made.
class GlobalRateLimiter {
 public:
  // `clock` must outlive the limiter.
  explicit GlobalRateLimiter(const RateLimitConfig& config,
                             const common::async::Clock& clock = common::async::system_clock());

  // Counts one request; true when it may pass. Opening a new window (the
  // first request at least `window_secs` after the current one began)
  // restarts the count at 1 and passes; otherwise the request passes while
  // the window's count is at most `max_requests`. Never fails.
  bool check() noexcept;

  std::uint64_t max_requests() const noexcept { return max_requests_; }
  std::uint64_t window_secs() const noexcept { return window_secs_; }
  // Requests counted in the current window, refused ones included.
  std::uint64_t count() const noexcept { return count_.load(std::memory_order_relaxed); }
  // The current window's start, in Unix seconds.
  std::uint64_t window_start() const noexcept { return window_start_.load(std::memory_order_relaxed); }

 private:
  std::uint64_t max_requests_;
  std::uint64_t window_secs_;
  std::atomic<std::uint64_t> count_{0};
  std::atomic<std::uint64_t> window_start_;
  const common::async::Clock* clock_;
};

// Wraps every route in the global limiter: a request within the limit is
// forwarded and its answer returned unchanged; one over it is dropped
// unread and answered 429 with content-type "application/json",
// retry-after "60" (whatever the window) and kRateLimitedBody, and logs the
// WARN "rate limit exceeded" (target quorvel_vorda::middleware::rate_limit).
Layer global_rate_limit_layer(std::shared_ptr<GlobalRateLimiter> limiter);

// The per-user limiter's settings. The limit of a window is the rate plus
// `burst_size`, summed in 64 bits.
struct AuthRateLimitConfig {
  // A retry_after_secs of 0 is taken as 1.
  explicit AuthRateLimitConfig(std::uint32_t authenticated_rpm = 1000, std::uint32_t anonymous_rpm = 60,
                               std::uint32_t burst_size = 50, std::uint32_t retry_after_secs = 60);

  // Above this many tracked keys, each check first sweeps out the expired.
  std::uint64_t max_tracked_keys = 10000;
  std::uint32_t authenticated_rpm;
  std::uint32_t anonymous_rpm;
  std::uint32_t burst_size;
  // The retry-after of a refusal, in seconds.
  std::uint32_t retry_after_secs;
};

// The outcome of one UserRateLimiter::check.
struct RateLimitDecision {
  std::uint64_t limit = 0;      // the limit the request was counted against
  std::uint64_t remaining = 0;  // requests still allowed in the window, never below 0
  std::uint64_t reset = 0;      // Unix seconds at which the window ends
  bool allowed = false;
  friend bool operator==(const RateLimitDecision&, const RateLimitDecision&) = default;
};

// Fixed windows per key. A key's state is one 64-bit word: the window's
// start (the low 32 bits of its Unix second) above its count, so expiry is
// computed modulo 2^32 and survives the 32-bit wrap of the start.
class UserRateLimiter {
 public:
  // `clock` must outlive the limiter.
  explicit UserRateLimiter(std::uint64_t max_tracked_keys,
                           const common::async::Clock& clock = common::async::system_clock());

  // Counts one request of `key` against `limit` per `window` seconds. While
  // the key's window is open the count rises by one (refused requests
  // included), `allowed` while it is at most `limit`, and `reset` is the
  // window's start plus `window`; once it has run out (or for a new key)
  // a window opens now with a count of 1 and the request passes. When more
  // than max_tracked_keys keys are tracked, keys whose window has run out
  // are removed first. Never fails.
  RateLimitDecision check(std::string_view key, std::uint64_t limit, std::uint64_t window);

  // The number of keys tracked now.
  std::uint64_t tracked_keys() const noexcept { return tracked_.load(std::memory_order_relaxed); }

 private:
  using Word = std::shared_ptr<std::atomic<std::uint64_t>>;

  void sweep(std::uint64_t window);
  std::uint64_t now_secs() const noexcept;

  std::uint64_t max_tracked_keys_;
  const common::async::Clock* clock_;
  common::async::ShardedMap<Word> words_;
  // Kept beside the map, under the shard locks that change it, so the
  // check's threshold test is one load rather than a walk of every shard.
  std::atomic<std::uint64_t> tracked_{0};
};

// The per-user refusal: 429 with, in this order, content-type
// "application/json", retry-after, x-ratelimit-limit,
// x-ratelimit-remaining and x-ratelimit-reset (decimal), and kRateLimitedBody.
Response rate_limited_response(std::uint64_t limit, std::uint64_t remaining, std::uint64_t reset,
                               std::uint32_t retry_after_secs);

// The verified subject of a request: the `sub` of its claims, or nothing
// when it carries none. The view lives as long as the request's claims.
using SubjectOf = std::optional<std::string_view> (*)(const Request& request);

// The SubjectOf that reads the extension the JWT layer puts in: `Claims`
// must have a text member `sub`.
template <class Claims>
std::optional<std::string_view> claims_subject(const Request& request) noexcept {
  const Claims* claims = request.extensions.get<Claims>();
  if (claims == nullptr) return std::nullopt;
  return std::string_view(claims->sub);
}

// Wraps every route in a per-user limiter of its own, keyed through
// `subject_of`: "user:" + the subject against authenticated_rpm +
// burst_size, else "anonymous" against anonymous_rpm + burst_size, in
// 60-second windows. A passing request is forwarded and its answer
// (inner errors included) gets the three x-ratelimit-* headers, replacing
// any the inner layers set; a refused one is dropped and answered with
// rate_limited_response, and logs the WARN "per-user rate limit exceeded"
// (target quorvel_vorda::auth::rate_limit) with `user` the subject (or
// "anonymous"), shown through the log-safe form when it holds control
// characters. `clock` must outlive the layer.
Layer user_rate_limit_layer(std::shared_ptr<const AuthRateLimitConfig> config, SubjectOf subject_of,
                            const common::async::Clock& clock = common::async::system_clock());

}  // namespace quorvel::vorda
