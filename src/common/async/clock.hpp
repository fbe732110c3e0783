// Injectable time: monotonic instants, wall-clock time and sleeping.
//
// Components take a Clock& so that tests of timeouts, TTLs and backoff run on
// a ManualClock and never really sleep. SystemClock is the real one;
// system_clock() returns the process-wide instance.
//
// Deadlines saturate: a duration too large for the clock's range gives the
// largest representable instant, and a negative duration counts as zero.
//
// Thread safety: every Clock here is safe to use from several threads.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <ratio>
#include <type_traits>

namespace quorvel::common::async {

using SteadyTime = std::chrono::steady_clock::time_point;
using SystemTime = std::chrono::system_clock::time_point;

// `d` in nanoseconds, clamped to [0, nanoseconds::max()]. NaN counts as zero.
template <class Rep, class Period>
constexpr std::chrono::nanoseconds saturating_nanoseconds(std::chrono::duration<Rep, Period> d) noexcept {
  using std::chrono::nanoseconds;
  if constexpr (std::is_floating_point_v<Rep>) {
    const std::chrono::duration<long double, std::nano> ns = d;
    if (!(ns.count() > 0)) return nanoseconds::zero();
    if (ns.count() >= static_cast<long double>(nanoseconds::max().count())) return nanoseconds::max();
    return std::chrono::duration_cast<nanoseconds>(ns);
  } else {
    if (d <= d.zero()) return nanoseconds::zero();
    if constexpr (std::ratio_less_equal_v<Period, std::nano>) {
      return std::chrono::duration_cast<nanoseconds>(d);
    } else {
      // The largest whole count of Period that still fits in nanoseconds.
      constexpr auto limit = std::chrono::duration_cast<std::chrono::duration<std::intmax_t, Period>>(nanoseconds::max());
      if (static_cast<std::uintmax_t>(d.count()) > static_cast<std::uintmax_t>(limit.count())) return nanoseconds::max();
      return std::chrono::duration_cast<nanoseconds>(d);
    }
  }
}

// `start + d`, saturating at the clock's largest instant; negative `d` counts as zero.
template <class TimePoint>
constexpr TimePoint saturating_add(TimePoint start, std::chrono::nanoseconds d) noexcept {
  using Duration = typename TimePoint::duration;
  static_assert(std::is_same_v<Duration, std::chrono::nanoseconds>, "nanosecond clocks only");
  if (d <= Duration::zero()) return start;
  // Only a positive start can overflow: start <= 0 leaves room for any d.
  const auto since = start.time_since_epoch().count();
  if (since > 0 && d.count() > Duration::max().count() - since) return TimePoint::max();
  return start + d;
}

class Clock {
 public:
  virtual ~Clock() = default;

  // Monotonic now; never goes backwards.
  virtual SteadyTime steady_now() const = 0;
  // Wall-clock now; may jump.
  virtual SystemTime system_now() const = 0;

  // Completes once steady_now() >= deadline (at once if it already is). When
  // the wait is cancelled through its asio cancellation slot it returns early;
  // the caller tells the two apart from the result of the race it set up.
  // The clock must outlive the wait.
  virtual boost::asio::awaitable<void> sleep_until(SteadyTime deadline) = 0;

  // sleep_until(steady_now() + d); the deadline is fixed when this is called.
  template <class Rep, class Period>
  boost::asio::awaitable<void> sleep_for(std::chrono::duration<Rep, Period> d) {
    return sleep_until(deadline_after(d));
  }

  // steady_now() + d, saturating.
  template <class Rep, class Period>
  SteadyTime deadline_after(std::chrono::duration<Rep, Period> d) const {
    return saturating_add(steady_now(), saturating_nanoseconds(d));
  }
};

// The real clocks; sleeps use a steady_timer on the sleeping coroutine's executor.
class SystemClock final : public Clock {
 public:
  SteadyTime steady_now() const override;
  SystemTime system_now() const override;
  boost::asio::awaitable<void> sleep_until(SteadyTime deadline) override;
};

// The process-wide real clock.
Clock& system_clock();

namespace detail {
class ManualClockState;
}

// A clock for tests: time moves only through advance() and set_*(). Sleepers
// whose deadline is reached are woken by the call that reaches it, in deadline
// order. Destroying the clock wakes every remaining sleeper.
class ManualClock final : public Clock {
 public:
  // Steady time starts at the clock's epoch; wall time at `wall_start`.
  explicit ManualClock(SystemTime wall_start = SystemTime{});
  ~ManualClock() override;
  ManualClock(const ManualClock&) = delete;
  ManualClock& operator=(const ManualClock&) = delete;

  SteadyTime steady_now() const override;
  SystemTime system_now() const override;
  boost::asio::awaitable<void> sleep_until(SteadyTime deadline) override;

  // Moves both clocks forward by `d` (saturating; negative counts as zero).
  template <class Rep, class Period>
  void advance(std::chrono::duration<Rep, Period> d) {
    advance_ns(saturating_nanoseconds(d));
  }
  // Moves steady time to `t`; an earlier `t` is ignored (steady time is monotonic).
  // Wall time moves by the same amount.
  void set_steady(SteadyTime t);
  // Sets wall time only; it may go backwards.
  void set_system(SystemTime t);

  // Sleeps parked on this clock right now.
  std::size_t sleepers() const;

 private:
  void advance_ns(std::chrono::nanoseconds d);

  std::shared_ptr<detail::ManualClockState> state_;
};

}  // namespace quorvel::common::async
