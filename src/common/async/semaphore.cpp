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
  using Queue = WaitQueue<Outcome, std::size_t>;  // entry: permits requested

  explicit SemaphoreState(std::size_t permits) : permits_(std::min(permits, Semaphore::kMaxPermits)) {}

  // The outcome if `n` can be decided without waiting, else nullopt.
  std::optional<Outcome> try_now(std::size_t n) {
    if (closed_.load()) return Outcome(Err(AsyncError::Closed));
    if (n == 0) return Outcome(Permit(shared_from_this(), 0));
    if (queued_.load() != 0) return std::nullopt;  // queued waiters go first
    if (!take(n)) return std::nullopt;
    return Outcome(Permit(shared_from_this(), n));
  }

  bool try_take(std::size_t n) {
    if (closed_.load() || queued_.load() != 0) return false;
    return take(n);
  }

  void park(Waiter<Outcome>&& waiter, asio::cancellation_slot& slot, std::size_t n) {
    std::unique_lock lock(mu_);
    if (closed_.load()) {
      lock.unlock();
      waiter.complete(Err(AsyncError::Closed));
      return;
    }
    if (waiters_.empty() && take(n)) {
      lock.unlock();
      waiter.complete(Permit(shared_from_this(), n));
      return;
    }
    const std::uint64_t id = waiters_.push(std::move(waiter), n);
    queued_.fetch_add(1);
    install_cancel_hook(slot, weak_from_this(), id);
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
    {
      std::lock_guard lock(mu_);
      grant_locked(granted);
    }
    complete_granted(granted);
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
    cancelled.complete_all([](std::size_t) { return Outcome(Err(AsyncError::Cancelled)); });
    complete_granted(granted);
  }

  void close() {
    Queue closed;
    {
      std::lock_guard lock(mu_);
      closed_.store(true);
      waiters_.move_all_to(closed);
      queued_.store(0);
    }
    closed.complete_all([](std::size_t) { return Outcome(Err(AsyncError::Closed)); });
  }

  bool closed() const { return closed_.load(); }
  std::size_t available() const { return permits_.load(); }
  std::size_t waiting() const {
    std::lock_guard lock(mu_);
    return waiters_.size();
  }
  bool has_waiters() const noexcept { return queued_.load() != 0; }

 private:
  // Takes `n` permits if that many are free.
  bool take(std::size_t n) {
    std::size_t cur = permits_.load();
    while (cur >= n) {
      if (permits_.compare_exchange_weak(cur, cur - n)) return true;
    }
    return false;
  }

  void grant_locked(Queue& granted) {
    while (!waiters_.empty() && take(waiters_.front().entry)) {
      waiters_.move_front_to(granted);
      queued_.fetch_sub(1);
    }
  }

  void complete_granted(Queue& granted) {
    if (granted.empty()) return;
    auto self = shared_from_this();
    granted.complete_all([&self](std::size_t n) { return Outcome(Permit(self, n)); });
  }

  mutable std::mutex mu_;
  std::atomic<std::size_t> permits_;
  std::atomic<std::size_t> queued_{0};
  std::atomic<bool> closed_{false};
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

Semaphore::Semaphore(std::size_t permits) : state_(std::make_shared<detail::SemaphoreState>(permits)) {}

Semaphore::~Semaphore() { state_->close(); }

asio::awaitable<Result<Permit, AsyncError>> Semaphore::acquire(std::size_t n) {
  using Outcome = detail::SemaphoreState::Outcome;
  detail::SemaphoreState* state = state_.get();
  if (auto now = state->try_now(n)) co_return std::move(*now);
  if (detail::cancel_requested(co_await asio::this_coro::cancellation_state)) co_return Err(AsyncError::Cancelled);
  Outcome outcome = co_await detail::wait_for<Outcome>(
      [state, n](detail::Waiter<Outcome>&& waiter, asio::cancellation_slot& slot) {
        state->park(std::move(waiter), slot, n);
      });
  // Granted, but cancelled before this coroutine resumed: the caller has
  // moved on, so hand the permits straight back.
  if (outcome && detail::cancel_requested(co_await asio::this_coro::cancellation_state)) {
    co_return Err(AsyncError::Cancelled);
  }
  co_return std::move(outcome);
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
