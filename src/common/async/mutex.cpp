/*
 * Builds the lock on a one-permit semaphore: an acquired permit becomes an owning guard, a missing
 * one (cancelled wait, busy lock) an empty guard.
 */
#include "common/async/mutex.hpp"

namespace quorvel::common::async {

boost::asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
  auto permit = co_await sem_.acquire(1);
  co_return permit ? Guard(std::move(*permit)) : Guard();
}

AsyncMutex::Guard AsyncMutex::try_lock() {
  auto permit = sem_.try_acquire(1);
  return permit ? Guard(std::move(*permit)) : Guard();
}

bool AsyncMutex::is_locked() const { return sem_.available() == 0; }

}  // namespace quorvel::common::async
