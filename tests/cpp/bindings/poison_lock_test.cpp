// The blocking objects' lock: one holder at a time, and poisoned for good by
// an exception that leaves a holder, never by a normal exit.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "zantoria/poison_lock.hpp"

namespace quorvel::python {
namespace {

TEST(PoisonLock, AnExceptionLeavingAHolderPoisonsItForGood) {
  PoisonLock lock;
  { PoisonLock::Hold hold(lock); EXPECT_FALSE(hold.poisoned()); }
  { PoisonLock::Hold hold(lock); EXPECT_FALSE(hold.poisoned()); }  // a normal exit leaves it clean
  EXPECT_THROW(
      {
        PoisonLock::Hold hold(lock);
        throw std::runtime_error("fault");
      },
      std::runtime_error);
  for (int i = 0; i < 3; ++i) {
    PoisonLock::Hold hold(lock);  // still lockable, and the mark stays
    EXPECT_TRUE(hold.poisoned());
  }
}

TEST(PoisonLock, AHoldMadeWhileAnotherExceptionUnwindsDoesNotPoisonOnItsNormalExit) {
  PoisonLock lock;
  struct TakesTheLockInItsDestructor {
    PoisonLock& lock;
    ~TakesTheLockInItsDestructor() { PoisonLock::Hold hold(lock); }
  };
  try {
    TakesTheLockInItsDestructor cleanup{lock};
    throw std::runtime_error("unrelated");
  } catch (const std::runtime_error&) {
  }
  PoisonLock::Hold hold(lock);
  EXPECT_FALSE(hold.poisoned());
}

TEST(PoisonLock, AdmitsOneHolderAtATime) {
  PoisonLock lock;
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        PoisonLock::Hold hold(lock);
        const int now = ++inside;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::yield();
        --inside;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(most.load(), 1);
}

}  // namespace
}  // namespace quorvel::python
