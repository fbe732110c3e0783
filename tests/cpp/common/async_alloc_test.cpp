// The uncontended paths promise not to allocate. This binary's operator new
// counts allocations made on a thread while that thread has counting on.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <new>

#include "common/async/mutex.hpp"
#include "common/async/run_blocking.hpp"
#include "common/async/rw_lock.hpp"
#include "common/async/semaphore.hpp"

namespace {
thread_local bool counting = false;
thread_local long allocations = 0;
}  // namespace

void* operator new(std::size_t size) {
  if (counting) ++allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace quorvel::common::async {
namespace {

namespace asio = boost::asio;

TEST(UncontendedPaths, DoNotAllocateOnceWarm) {
  asio::io_context io;
  Semaphore sem(4);
  AsyncMutex mutex;
  AsyncRwLock rw;
  auto body = [&]() -> asio::awaitable<long> {
    auto round = [&]() -> asio::awaitable<void> {
      auto permit = co_await sem.acquire(2);
      auto guard = co_await mutex.lock();
      auto reader = co_await rw.read();
      reader.unlock();
      auto writer = co_await rw.write();
    };
    co_await round();  // warms asio's per-thread frame cache
    counting = true;
    for (int i = 0; i < 100; ++i) co_await round();
    counting = false;
    co_return allocations;
  };
  EXPECT_EQ(run_blocking(io, body()), 0);
}

}  // namespace
}  // namespace quorvel::common::async
