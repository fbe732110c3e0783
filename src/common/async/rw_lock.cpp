/*
 * Builds both lock modes on one semaphore: a reader takes one permit, a writer all kMaxReaders, so
 * a single reader keeps writers out.
 */
#include "common/async/rw_lock.hpp"

namespace quorvel::common::async {

boost::asio::awaitable<AsyncRwLock::ReadGuard> AsyncRwLock::read() {
  auto permit = co_await sem_.acquire(1);
  // A failed acquire becomes an empty guard, so callers must test the guard.
  co_return permit ? ReadGuard(std::move(*permit)) : ReadGuard();
}

boost::asio::awaitable<AsyncRwLock::WriteGuard> AsyncRwLock::write() {
  auto permit = co_await sem_.acquire(kMaxReaders);
  co_return permit ? WriteGuard(std::move(*permit)) : WriteGuard();
}

AsyncRwLock::ReadGuard AsyncRwLock::try_read() {
  auto permit = sem_.try_acquire(1);
  return permit ? ReadGuard(std::move(*permit)) : ReadGuard();
}

AsyncRwLock::WriteGuard AsyncRwLock::try_write() {
  auto permit = sem_.try_acquire(kMaxReaders);
  return permit ? WriteGuard(std::move(*permit)) : WriteGuard();
}

}  // namespace quorvel::common::async
