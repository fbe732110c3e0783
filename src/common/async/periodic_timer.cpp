/*
 * Derives each tick's deadline from the fixed start and the count of consumed ticks, and sleeps on
 * the clock only while that deadline is ahead.
 */
#include "common/async/periodic_timer.hpp"

#include <boost/asio/this_coro.hpp>

#include <limits>

#include "common/async/detail/waiter.hpp"

namespace quorvel::common::async {

namespace asio = boost::asio;

Result<PeriodicTimer, AsyncError> PeriodicTimer::make(Clock& clock, std::chrono::nanoseconds period) {
  if (period <= std::chrono::nanoseconds::zero()) return Err(AsyncError::ZeroPeriod);
  return PeriodicTimer(clock, period);
}

SteadyTime PeriodicTimer::due(std::uint64_t n) const noexcept {
  // start + n * period, saturating: a schedule that far out never fires.
  const auto per = static_cast<std::uint64_t>(period_.count());
  const auto limit = static_cast<std::uint64_t>(std::numeric_limits<std::chrono::nanoseconds::rep>::max());
  // Dividing before multiplying keeps n * per from wrapping, and n != 0 guards the division. With
  // a 30 s period, n = 307445735 is the first to saturate.
  if (n != 0 && per > limit / n) return SteadyTime::max();
  return saturating_add(start_, std::chrono::nanoseconds(static_cast<std::chrono::nanoseconds::rep>(n * per)));
}

asio::awaitable<bool> PeriodicTimer::tick() {
  const SteadyTime deadline = due(ticks_);
  if (clock_->steady_now() < deadline) {
    co_await clock_->sleep_until(deadline);
    // An early wake-up is a cancellation (or the clock going away).
    if (clock_->steady_now() < deadline) co_return false;
  }
  // Also reached without a sleep, so a cancelled task stops catching up on overdue ticks.
  if (detail::cancel_requested(co_await asio::this_coro::cancellation_state)) co_return false;
  ++ticks_;
  co_return true;
}

}  // namespace quorvel::common::async
