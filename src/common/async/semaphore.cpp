#include "common/async/semaphore.hpp"

#include <atomic>
#include <mutex>
#include <optional>

#include "common/async/detail/waiter.hpp"

namespace quorvel::common::async {

namespace asio = boost::asio;

namespace detail {

// The count lives in an atomic so that taking and returning permits while
// nobody is queued never touches the mutex, which every run of a runtime
// shares. The mutex guards the queue; `queued_` mirrors its size for the
// lock-free paths. A releaser adds its permits and then looks for waiters; a
// waiter is counted and then looks at the permits (both sequentially
// consistent), so at least one of the two sees the other and serves it.
class SemaphoreState : public std::enable_shared_from_this<SemaphoreState> {
 public:
  using Outcome = Result<Permit, AsyncError>;
  // What a parked acquire is woken with: its outcome, or none to try again
  // (to_running: the permits were left free for whoever comes first).
  using Woken = std::optional<Outcome>;
  using Clock = std::chrono::steady_clock;
  struct Request {
    std::size_t n = 0;
    Clock::time_point since{};  // when the acquire first queued
  };
  using Queue = WaitQueue<Woken, Request>;
  // Where an acquire stands in the queue across its wake-ups: its number
  // once it has queued, kept so that a retry does not go to the back.
  struct Place {
    std::optional<std::uint64_t> id;
    Clock::time_point since{};
  };

  SemaphoreState(std::size_t permits, Semaphore::Handoff handoff)
      : permits_(std::min(permits, Semaphore::kMaxPermits)), in_order_(handoff == Semaphore::Handoff::in_order) {}

  // The outcome if `n` can be decided without waiting, else nullopt.
  std::optional<Outcome> try_now(std::size_t n) {
    if (closed_.load()) return Outcome(Err(AsyncError::Closed));
    if (n == 0) return Outcome(Permit(shared_from_this(), 0));
    if (queued_first()) return std::nullopt;
    if (!take(n)) return std::nullopt;
    return Outcome(Permit(shared_from_this(), n));
  }

  bool try_take(std::size_t n) {
    if (closed_.load() || queued_first()) return false;
    return take(n);
  }

  void park(Waiter<Woken>&& waiter, asio::cancellation_slot& slot, std::size_t n, Place& place) {
    std::unique_lock lock(mu_);
    if (closed_.load()) {
      lock.unlock();
      waiter.complete(Outcome(Err(AsyncError::Closed)));
      return;
    }
    if ((waiters_.empty() || !serves_in_order_locked()) && take(n)) {
      lock.unlock();
      waiter.complete(Outcome(Permit(shared_from_this(), n)));
      return;
    }
    if (!place.id) place.since = Clock::now();
    const Request request{n, place.since};
    if (place.id) {
      waiters_.push_again(*place.id, std::move(waiter), request);
    } else {
      place.id = waiters_.push(std::move(waiter), request);
    }
    queued_.fetch_add(1);
    install_cancel_hook(slot, weak_from_this(), *place.id);
    // Permits returned between the look above and the count may have seen
    // nobody queued.
    Queue granted;
    grant_locked(granted);
    lock.unlock();
    complete_granted(granted);
  }

  void release(std::size_t n) {
    if (n == 0) return;
    std::size_t cur = permits_.load();
    while (!permits_.compare_exchange_weak(cur, n > Semaphore::kMaxPermits - cur ? Semaphore::kMaxPermits : cur + n)) {
    }
    if (queued_.load() == 0) return;
    Queue granted;
    Queue retry;
    {
      std::lock_guard lock(mu_);
      if (serves_in_order_locked()) {
        grant_locked(granted);
      } else if (!waiters_.empty() && waiters_.front().entry.n <= permits_.load()) {
        waiters_.move_front_to(retry);
        queued_.fetch_sub(1);
      }
    }
    complete_granted(granted);
    retry.complete_all([](const Request&) { return Woken(); });
  }

  void cancel_waiter(std::uint64_t id) {
    Queue cancelled;
    Queue granted;
    {
      std::lock_guard lock(mu_);
      if (!waiters_.move_to(id, cancelled)) return;
      queued_.fetch_sub(1);
      // A large request leaving the head may unblock the ones behind it.
      grant_locked(granted);
    }
    cancelled.complete_all([](const Request&) { return Outcome(Err(AsyncError::Cancelled)); });
    complete_granted(granted);
  }

  void close() {
    Queue closed;
    {
      std::lock_guard lock(mu_);
      closed_.store(true);
      waiters_.move_all_to(closed);
      queued_.store(0);
      starving_.store(false);
    }
    closed.complete_all([](const Request&) { return Outcome(Err(AsyncError::Closed)); });
  }

  bool closed() const { return closed_.load(); }
  std::size_t available() const { return permits_.load(); }
  std::size_t waiting() const {
    std::lock_guard lock(mu_);
    return waiters_.size();
  }
  bool has_waiters() const noexcept { return queued_.load() != 0; }

 private:
  // True when queued waiters must be served before a caller that did not
  // queue: always in order, or once the head has waited too long.
  bool queued_first() const noexcept {
    if (queued_.load() == 0) return false;
    return in_order_ || starving_.load(std::memory_order_relaxed);
  }

  // Whether a release now grants the head of the queue, noting a head that
  // has waited kStarvation. Needs mu_.
  bool serves_in_order_locked() {
    if (in_order_) return true;
    if (waiters_.empty()) {
      starving_.store(false, std::memory_order_relaxed);
      return false;
    }
    const bool starving = Clock::now() - waiters_.front().entry.since >= Semaphore::kStarvation;
    starving_.store(starving, std::memory_order_relaxed);
    return starving;
  }

  // Takes `n` permits if that many are free.
  bool take(std::size_t n) {
    std::size_t cur = permits_.load();
    while (cur >= n) {
      if (permits_.compare_exchange_weak(cur, cur - n)) return true;
    }
    return false;
  }

  void grant_locked(Queue& granted) {
    while (!waiters_.empty() && take(waiters_.front().entry.n)) {
      waiters_.move_front_to(granted);
      queued_.fetch_sub(1);
    }
    if (waiters_.empty()) starving_.store(false, std::memory_order_relaxed);
  }

  void complete_granted(Queue& granted) {
    if (granted.empty()) return;
    auto self = shared_from_this();
    granted.complete_all([&self](const Request& r) { return Woken(Outcome(Permit(self, r.n))); });
  }

  mutable std::mutex mu_;
  std::atomic<std::size_t> permits_;
  std::atomic<std::size_t> queued_{0};
  std::atomic<bool> closed_{false};
  // to_running only: the head of the queue waited kStarvation, so queued
  // waiters go first until it is served.
  std::atomic<bool> starving_{false};
  const bool in_order_;
  Queue waiters_;  // under mu_
};

}  // namespace detail

Permit::Permit(std::shared_ptr<detail::SemaphoreState> state, std::size_t count) noexcept
    : state_(std::move(state)), count_(count) {}

Permit::Permit(Permit&& other) noexcept : state_(std::move(other.state_)), count_(std::exchange(other.count_, 0)) {}

Permit& Permit::operator=(Permit&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
    count_ = std::exchange(other.count_, 0);
  }
  return *this;
}

Permit::~Permit() { release(); }

void Permit::release() noexcept {
  if (state_ && count_ > 0) state_->release(count_);
  state_.reset();
  count_ = 0;
}

std::size_t Permit::forget() noexcept {
  state_.reset();
  return std::exchange(count_, 0);
}

Semaphore::Semaphore(std::size_t permits, Handoff handoff)
    : state_(std::make_shared<detail::SemaphoreState>(permits, handoff)) {}

Semaphore::~Semaphore() { state_->close(); }

asio::awaitable<Result<Permit, AsyncError>> Semaphore::acquire(std::size_t n) {
  using Woken = detail::SemaphoreState::Woken;
  detail::SemaphoreState* state = state_.get();
  detail::SemaphoreState::Place place;
  for (;;) {
    if (auto now = state->try_now(n)) co_return std::move(*now);
    if (detail::cancel_requested(co_await asio::this_coro::cancellation_state)) co_return Err(AsyncError::Cancelled);
    Woken woken = co_await detail::wait_for<Woken>(
        [state, n, &place](detail::Waiter<Woken>&& waiter, asio::cancellation_slot& slot) {
          state->park(std::move(waiter), slot, n, place);
        });
    if (!woken) continue;  // woken to try again, in its old place
    // Granted, but cancelled before this coroutine resumed: the caller has
    // moved on, so hand the permits straight back.
    if (*woken && detail::cancel_requested(co_await asio::this_coro::cancellation_state)) {
      co_return Err(AsyncError::Cancelled);
    }
    co_return std::move(*woken);
  }
}

Result<Permit, AsyncError> Semaphore::try_acquire(std::size_t n) {
  if (auto now = state_->try_now(n)) return std::move(*now);
  return Err(AsyncError::NoPermits);
}

bool Semaphore::try_take(std::size_t n) { return n == 0 ? !state_->closed() : state_->try_take(n); }

void Semaphore::release(std::size_t n) { state_->release(n); }

void Semaphore::close() { state_->close(); }

bool Semaphore::is_closed() const { return state_->closed(); }

std::size_t Semaphore::available() const { return state_->available(); }

std::size_t Semaphore::waiting() const { return state_->waiting(); }

bool Semaphore::has_waiters() const noexcept { return state_->has_waiters(); }

}  // namespace quorvel::common::async
