// A read-write lock for coroutines: many readers or one writer.
//
// Requests are served in arrival order, so a queued writer holds back readers
// that arrive after it and cannot starve; readers queued together behind a
// writer enter together once it leaves.
//
// Thread safety: every member may be called from any thread.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>

#include "common/async/lock_guard.hpp"
#include "common/async/semaphore.hpp"

namespace quorvel::common::async {

class AsyncRwLock {
 public:
  using ReadGuard = LockGuard;
  using WriteGuard = LockGuard;

  // Readers that may hold the lock at once; a writer takes all these slots.
  static constexpr std::size_t kMaxReaders = std::size_t{1} << 30;

  AsyncRwLock() = default;

  // Each guard is empty only when its wait was cancelled through asio.
  boost::asio::awaitable<ReadGuard> read();
  boost::asio::awaitable<WriteGuard> write();
  // Empty when the lock cannot be had without waiting.
  ReadGuard try_read();
  WriteGuard try_write();

 private:
  Semaphore sem_{kMaxReaders};
};

}  // namespace quorvel::common::async
