/*
 * Keeps one access token per strategy and puts it on outgoing requests as a bearer header. A
 * request takes the async lock, tests the entry's expiry, mints through the caller's callback if
 * needed, and adds the header before the lock is released. Requests queued behind a mint thus find
 * its token in the entry. Invalidation takes the same lock and changes only the expiry, so the
 * mint itself is left to the next request.
 */
#include "tamrix/llm/deployment/token_cache.hpp"

#include "common/log.hpp"
#include "tamrix/llm/deployment/auth_strategy.hpp"

namespace quorvel::tamrix::deployment {

namespace {

std::string event_name(std::string_view kind, std::string_view step) {
  std::string name = "auth.";
  return name.append(kind).append(".mint.").append(step);
}

// The fixed code of a lock wait the caller cancelled.
constexpr std::string_view kLockAbandonedCode = "7c0ca11e";

}  // namespace

common::async::SystemTime token_expiry(common::async::SystemTime answered, std::chrono::nanoseconds lifetime) noexcept {
  return common::async::saturating_add(answered, lifetime);
}

boost::asio::awaitable<Result<net::Request, AuthError>> TokenCache::apply(net::Request request, const Mint& mint) {
  // A free lock is taken without suspending.
  auto guard = mu_.try_lock();
  if (!guard) guard = co_await mu_.lock();
  // An empty guard means the caller abandoned the wait; nobody reads this.
  if (!guard) co_return Err(AuthError::rejected_by_upstream(kind_, std::string(kLockAbandonedCode)));
  // With the 60 s margin, at 12:00:00 a token expiring at 12:01:00 is minted again and one
  // expiring at 12:01:01 is reused. The add saturates, so a far-off clock value cannot wrap into
  // the past.
  const auto fresh_after = common::async::saturating_add(clock_->system_now(), kMargin);
  if (!entry_ || !(entry_->expiry > fresh_after)) {
    namespace log = common::log;
    const auto fields = [this](const std::string* latency_ms) {
      log::Fields out{{"auth_strategy_kind", std::string(kind_)}};
      out.insert(out.end(), context_.begin(), context_.end());
      if (latency_ms) out.push_back({"latency_ms", *latency_ms});
      return out;
    };
    log::info(kAuthTarget, event_name(kind_, "start"), fields(nullptr));
    // Latency uses the steady clock, so a wall-clock adjustment during the mint cannot distort it.
    const auto started = clock_->steady_now();
    auto minted = co_await mint();
    const auto latency_ms = std::to_string(
        std::chrono::duration_cast<std::chrono::milliseconds>(clock_->steady_now() - started).count());
    if (!minted) {
      log::error(kAuthTarget, event_name(kind_, "error"), fields(&latency_ms));
      co_return Err(std::move(minted).error());
    }
    log::info(kAuthTarget, event_name(kind_, "ok"), fields(&latency_ms));
    if (entry_) {
      entry_->token = std::move(minted->token);  // zeroes the previous token first
      entry_->expiry = minted->expiry;
    } else {
      entry_.emplace(Entry{std::move(minted->token), minted->expiry});
    }
  }
  std::string value;
  // 7 is the length of "Bearer ", so neither append regrows the buffer and leaves a stray token
  // copy in freed memory.
  value.reserve(7 + entry_->token.get().size());
  value.append("Bearer ").append(entry_->token.get());
  add_credential_header(request, "Authorization", std::move(value));
  co_return std::move(request);
}

boost::asio::awaitable<void> TokenCache::invalidate() {
  auto guard = co_await mu_.lock();
  if (guard && entry_) entry_->expiry = common::async::SystemTime{};
}

}  // namespace quorvel::tamrix::deployment
