// PeriodicTimer: the tick source of every background task (replica health
// probes, credential refresh, scans), on the injectable Clock so tests step
// time by hand.
//
//   QV_TRY_ASSIGN(auto timer, PeriodicTimer::make(clock, std::chrono::seconds(30)));
//   co_await timer.tick();  // the start tick: completes at once
//   for (;;) {
//     const bool ticked = co_await timer.tick();  // 30 s after the start, ...
//     if (!ticked) break;
//     probe();
//   }
//
// (Keep the co_await out of a loop condition: g++ 12 miscompiles
// `while (co_await ...)` into a frame that crashes on resumption.)
//
// Tick n falls due at start + n * period, where start is the instant make()
// read the clock; so a task that overran several periods gets its missed
// ticks back to back, at once, until it has caught up, and the schedule
// never drifts by the time the work took. tick() gives false when it was
// cancelled through its asio cancellation slot (an `a || b` race, a
// cancelled task) or the clock was destroyed under it; the tick is then not
// consumed. A zero or negative period is refused: a loop on it would spin.
//
// Thread safety: one PeriodicTimer is used by one task at a time; the clock
// must outlive every tick() wait.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>

#include "common/async/clock.hpp"
#include "common/async/error.hpp"
#include "common/result.hpp"

namespace quorvel::common::async {

class PeriodicTimer {
 public:
  // Fails with AsyncError::ZeroPeriod for a period that is not positive.
  static Result<PeriodicTimer, AsyncError> make(Clock& clock, std::chrono::nanoseconds period);

  // Waits until the next tick is due (at once for the first, and for a tick
  // already overdue). True: the tick happened; false: cancelled.
  boost::asio::awaitable<bool> tick();

  std::chrono::nanoseconds period() const noexcept { return period_; }
  // Ticks consumed so far.
  std::uint64_t ticks() const noexcept { return ticks_; }

 private:
  PeriodicTimer(Clock& clock, std::chrono::nanoseconds period) noexcept
      : clock_(&clock), period_(period), start_(clock.steady_now()) {}
  SteadyTime due(std::uint64_t n) const noexcept;

  Clock* clock_;
  std::chrono::nanoseconds period_;
  SteadyTime start_;
  std::uint64_t ticks_ = 0;
};

}  // namespace quorvel::common::async
