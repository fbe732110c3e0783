// TokenCache: the cached access token of one minting strategy (Azure Entra,
// the Google token sources). apply() puts "Authorization: Bearer <token>"
// on a request, minting first, under the cache's lock, when the cached
// token has 60 seconds or less left; invalidate() marks the token expired
// so the next apply() mints again.
//
//   TokenCache cache("gcp_oauth");
//   co_await cache.apply(std::move(request), [&]() -> awaitable<Result<MintedToken, AuthError>> {...});
//
// Thread safety: any number of tasks may call apply() and invalidate() at
// once. The lock is an AsyncMutex (common/async/mutex.hpp) held from the
// freshness test until the header is added, across the mint: waiters
// yield to their runtime, at most one mint is in flight, and the requests
// queued behind it use the token it produced. A failed mint is returned to
// its request only; the entry stays as it was and the next apply() mints
// again. Tokens are held in common::SecretText: a replaced token and the
// last one are zeroed before their memory is freed.
//
// Each mint logs "auth.<kind>.mint.start" and ".ok" (INFO) or ".error"
// (ERROR) on target kAuthTarget with `auth_strategy_kind` and, after the
// mint, `latency_ms`; never the token.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <string_view>

#include "common/async/clock.hpp"
#include "common/async/mutex.hpp"
#include "common/log.hpp"
#include "common/result.hpp"
#include "common/secret_text.hpp"
#include "net/http_client.hpp"
#include "tamrix/error/auth_error.hpp"

namespace quorvel::tamrix::deployment {

inline constexpr std::string_view kAuthTarget = "quorvel_tamrix::llm::deployment::auth";

// What a mint gives: the token and its wall-clock expiry (the time of the
// issuer's answer plus the lifetime it reports, with no margin).
struct MintedToken {
  common::SecretText token;
  common::async::SystemTime expiry;
};

// `answered + lifetime`, saturating at the largest instant; a negative
// lifetime counts as zero.
common::async::SystemTime token_expiry(common::async::SystemTime answered, std::chrono::nanoseconds lifetime) noexcept;

class TokenCache {
 public:
  using Mint = std::function<boost::asio::awaitable<Result<MintedToken, AuthError>>()>;
  // A token with this much left or less is minted again.
  static constexpr std::chrono::seconds kMargin{60};

  // `kind` is the owning strategy's static kind text; `clock` gives the
  // wall time and must outlive the cache.
  explicit TokenCache(std::string_view kind, common::async::Clock& clock = common::async::system_clock())
      : kind_(kind), clock_(&clock) {}
  // `context` (e.g. a mode and a tenant fingerprint, never a secret) goes
  // into each mint event after `auth_strategy_kind`.
  TokenCache(std::string_view kind, common::async::Clock& clock, common::log::Fields context)
      : kind_(kind), clock_(&clock), context_(std::move(context)) {}
  TokenCache(const TokenCache&) = delete;
  TokenCache& operator=(const TokenCache&) = delete;

  // The request with the bearer header of a token that has more than 60
  // seconds left, calling `mint` (under the lock) when there is none; the
  // mint's AuthError otherwise, and the request is dropped.
  boost::asio::awaitable<Result<net::Request, AuthError>> apply(net::Request request, const Mint& mint);
  // Sets a cached entry's expiry to the Unix epoch (the token text stays
  // until the next mint replaces it); nothing on an empty cache.
  boost::asio::awaitable<void> invalidate();

 private:
  struct Entry {
    common::SecretText token;
    common::async::SystemTime expiry;
  };

  std::string_view kind_;
  common::async::Clock* clock_;
  common::log::Fields context_;
  common::async::AsyncMutex mu_;
  std::optional<Entry> entry_;  // guarded by mu_
};

}  // namespace quorvel::tamrix::deployment
