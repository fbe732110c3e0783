/*
 * Provides a clock backed by the system and one whose time moves only when told to. Sleepers on
 * the manual clock park in an ordered map inside a shared state; moving steady time takes the due
 * ones out under the mutex and completes them after it is released. A sleep can also end early
 * through cancellation or the manual clock's destruction, and it returns nothing to tell these
 * cases apart.
 */
#include "common/async/clock.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>

#include <mutex>

#include "common/async/detail/waiter.hpp"

namespace quorvel::common::async {

namespace asio = boost::asio;

SteadyTime SystemClock::steady_now() const { return std::chrono::steady_clock::now(); }

SystemTime SystemClock::system_now() const { return std::chrono::system_clock::now(); }

asio::awaitable<void> SystemClock::sleep_until(SteadyTime deadline) {
  if (deadline <= std::chrono::steady_clock::now()) co_return;
  // Checked here so a cancelled caller gets an early return, not asio's exception.
  if (detail::cancel_requested(co_await asio::this_coro::cancellation_state)) co_return;
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  boost::system::error_code ignored;
  // The error code absorbs the abort reported when the wait is cancelled, so the sleep then
  // returns early instead of throwing.
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

Clock& system_clock() {
  static SystemClock clock;
  return clock;
}

namespace detail {

class ManualClockState : public std::enable_shared_from_this<ManualClockState> {
 public:
  // Sleepers wake in deadline order, ties in arrival order.
  using Key = std::pair<SteadyTime, std::uint64_t>;

  explicit ManualClockState(SystemTime wall) : wall_(wall) {}

  SteadyTime steady() const {
    std::lock_guard lock(mu_);
    return steady_;
  }
  SystemTime wall() const {
    std::lock_guard lock(mu_);
    return wall_;
  }
  std::size_t sleepers() const {
    std::lock_guard lock(mu_);
    return sleepers_.size();
  }

  bool reached(SteadyTime deadline) const {
    std::lock_guard lock(mu_);
    return deadline <= steady_;
  }

  void park(Waiter<Wake>&& waiter, asio::cancellation_slot& slot, SteadyTime deadline) {
    {
      std::unique_lock lock(mu_);
      // Tested again under the lock because time may have moved since sleep_until called
      // reached(); without this, a sleeper already due would stay parked until the next move.
      if (deadline > steady_) {
        const Key key{deadline, next_id_++};
        sleepers_.emplace(key, std::move(waiter));
        // Installed while the lock is held, so no move can take the waiter out and resume its
        // coroutine before the hook is in place.
        install_cancel_hook(slot, weak_from_this(), key);
        return;
      }
    }
    waiter.complete(Wake::Ready);
  }

  void cancel_waiter(const Key& key) {
    std::unique_lock lock(mu_);
    // Whoever extracts the entry completes it. If a move or wake_all got there first, the node is
    // empty and the cancellation does nothing.
    auto node = sleepers_.extract(key);
    lock.unlock();
    if (!node.empty()) node.mapped().complete(Wake::Cancelled);
  }

  // Moves steady time to `target` (if later) and wall time by the same step.
  void move_to(SteadyTime target) {
    std::map<Key, Waiter<Wake>> due;
    {
      std::lock_guard lock(mu_);
      move_locked(target, due);
    }
    for (auto& [key, waiter] : due) waiter.complete(Wake::Ready);
  }

  void advance(std::chrono::nanoseconds d) {
    std::map<Key, Waiter<Wake>> due;
    {
      std::lock_guard lock(mu_);
      // The target is computed under the same lock that applies it, so concurrent advances add up:
      // two of 5 s from 0 end at 10 s.
      move_locked(saturating_add(steady_, d), due);
    }
    for (auto& [key, waiter] : due) waiter.complete(Wake::Ready);
  }

  // Leaves steady time and sleepers alone, since deadlines are steady times; wall time may go
  // backwards here.
  void set_wall(SystemTime t) {
    std::lock_guard lock(mu_);
    wall_ = t;
  }

  void wake_all() {
    std::map<Key, Waiter<Wake>> all;
    {
      std::lock_guard lock(mu_);
      all.swap(sleepers_);
    }
    for (auto& [key, waiter] : all) waiter.complete(Wake::Cancelled);
  }

 private:
  mutable std::mutex mu_;
  SteadyTime steady_{};
  SystemTime wall_;
  std::uint64_t next_id_ = 0;
  std::map<Key, Waiter<Wake>> sleepers_;

  // The caller must hold mu_ and complete `due` after releasing it. With steady time at 10 s and
  // sleepers at 12, 15 and 20 s, a target of 15 s adds 5 s to wall time and moves the first two
  // out.
  void move_locked(SteadyTime target, std::map<Key, Waiter<Wake>>& due) {
    if (target <= steady_) return;
    // Must come before steady_ is overwritten, or the step would be zero.
    wall_ = saturating_add(wall_, target - steady_);
    steady_ = target;
    // Every key before (steady_, max id) has a deadline <= steady_.
    const auto end = sleepers_.upper_bound(Key{steady_, std::numeric_limits<std::uint64_t>::max()});
    while (sleepers_.begin() != end) due.insert(sleepers_.extract(sleepers_.begin()));
  }
};

}  // namespace detail

ManualClock::ManualClock(SystemTime wall_start) : state_(std::make_shared<detail::ManualClockState>(wall_start)) {}

// Resumes everyone still parked, since no later advance could.
ManualClock::~ManualClock() { state_->wake_all(); }

SteadyTime ManualClock::steady_now() const { return state_->steady(); }

SystemTime ManualClock::system_now() const { return state_->wall(); }

std::size_t ManualClock::sleepers() const { return state_->sleepers(); }

void ManualClock::advance_ns(std::chrono::nanoseconds d) { state_->advance(d); }

void ManualClock::set_steady(SteadyTime t) { state_->move_to(t); }

void ManualClock::set_system(SystemTime t) { state_->set_wall(t); }

asio::awaitable<void> ManualClock::sleep_until(SteadyTime deadline) {
  detail::ManualClockState* state = state_.get();
  if (state->reached(deadline)) co_return;
  if (detail::cancel_requested(co_await asio::this_coro::cancellation_state)) co_return;
  co_await detail::wait_for<detail::Wake>([state, deadline](detail::Waiter<detail::Wake>&& waiter, asio::cancellation_slot& slot) {
    state->park(std::move(waiter), slot, deadline);
  });
}

}  // namespace quorvel::common::async
