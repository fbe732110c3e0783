// A counting semaphore for coroutines, closeable, with one of two ways of
// serving its queue (Semaphore::Handoff):
//
// - in_order (the default): waiters are served strictly in arrival order; a
//   release grants the head of the queue, and a large request there holds
//   back smaller ones behind it, so no request starves.
// - to_running: a release leaves its permits free and wakes the head of the
//   queue to try again, so a holder that is still running and comes back for
//   a permit at once takes it without waiting for a sleeping thread to wake.
//   Under many threads that each take and give back a permit per short step,
//   handing every release to a sleeping waiter leaves permits in transit
//   most of the time (a convoy): the count is met, the cores are idle. A
//   waiter queued longer than kStarvation is handed the permits as in_order
//   does, so none waits for ever; woken waiters keep their place.
// close() fails every queued and future acquire with AsyncError::Closed.
//
// Thread safety: every member may be called from any thread; waiters resume
// on their own executors.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <limits>
#include <memory>

#include "common/async/error.hpp"
#include "common/result.hpp"

namespace quorvel::common::async {

namespace detail {
class SemaphoreState;
}

// Permits held from a Semaphore; returns them on destruction. Move-only. A
// Permit keeps the semaphore's state alive, so it may outlive the Semaphore.
class Permit {
 public:
  Permit() noexcept = default;
  Permit(Permit&& other) noexcept;
  Permit& operator=(Permit&& other) noexcept;
  Permit(const Permit&) = delete;
  Permit& operator=(const Permit&) = delete;
  ~Permit();

  std::size_t count() const noexcept { return count_; }
  // Returns the permits now; the Permit becomes empty.
  void release() noexcept;
  // Drops the permits without returning them; gives how many were dropped.
  std::size_t forget() noexcept;

 private:
  friend class detail::SemaphoreState;
  Permit(std::shared_ptr<detail::SemaphoreState> state, std::size_t count) noexcept;

  std::shared_ptr<detail::SemaphoreState> state_;
  std::size_t count_ = 0;
};

class Semaphore {
 public:
  // Counts saturate here instead of wrapping.
  static constexpr std::size_t kMaxPermits = std::numeric_limits<std::size_t>::max() >> 2;

  enum class Handoff : unsigned char { in_order, to_running };
  // A waiter queued this long under to_running is served in order.
  static constexpr std::chrono::microseconds kStarvation{1000};

  explicit Semaphore(std::size_t permits, Handoff handoff = Handoff::in_order);
  // Closes the semaphore: queued waiters complete with Closed.
  ~Semaphore();
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  // Waits for `n` permits. Errors: Closed; Cancelled when the wait is
  // cancelled through its asio cancellation slot (no permits are taken).
  // Acquiring 0 permits succeeds at once unless closed; more than
  // kMaxPermits can never be granted and waits until close(). Does not
  // allocate when permits are available and nobody is queued (once asio's
  // per-thread coroutine frame cache is warm).
  boost::asio::awaitable<Result<Permit, AsyncError>> acquire(std::size_t n = 1);

  // Takes `n` permits if that needs no wait. Errors: Closed; NoPermits when
  // too few are free or others are already queued and go first (always under
  // in_order; under to_running once one has waited kStarvation).
  Result<Permit, AsyncError> try_acquire(std::size_t n = 1);
  // The same without a Permit (no count of the shared state touched): true
  // when the `n` permits were taken; the caller gives them back with
  // release(n).
  bool try_take(std::size_t n = 1);

  // Adds `n` permits (also used for permits that were forgotten) and serves
  // queued waiters in order.
  void release(std::size_t n);

  void close();
  bool is_closed() const;
  std::size_t available() const;
  // Acquires queued right now.
  std::size_t waiting() const;
  // Whether any acquire is queued, read without the lock: for a holder that
  // keeps permits from one use to the next only while nobody waits.
  bool has_waiters() const noexcept;

 private:
  std::shared_ptr<detail::SemaphoreState> state_;
};

}  // namespace quorvel::common::async
