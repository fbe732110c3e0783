#include "common/worker_pool.hpp"

#include <gtest/gtest.h>

#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>
#include <vector>

namespace quorvel::common {
namespace {

// The lowest failing index whatever the batches, the failures around it and
// the thread count; every index below it ran, each index at most once, and
// no batch past the failing one started.
TEST(FirstFailure, LowestFailingIndexInOrder) {
  struct Case {
    std::size_t count, batch;
    std::set<std::size_t> failing;
    std::size_t expected;
  };
  const Case cases[] = {
      {0, 8, {}, 0},
      {1, 8, {}, 1},
      {1, 8, {0}, 0},
      {1000, 64, {}, 1000},
      {1000, 64, {617}, 617},
      {1000, 64, {617, 618, 999, 640}, 617},
      {1000, 64, {63, 64}, 63},
      {1000, 64, {64, 63}, 63},
      {1000, 1, {5, 2}, 2},
      {1000, 5000, {998, 3}, 3},
      {1000, 0, {10}, 10},  // a batch of 0 counts as 1
      {300, 256, {299}, 299},
  };
  for (const Case& c : cases) {
    for (const int threads : {1, 4, 16}) {
      std::vector<std::atomic<int>> runs(c.count);
      std::size_t got = 0;
      tbb::task_arena arena(threads);
      arena.execute([&] {
        got = first_failure(c.count, c.batch, [&](std::size_t i) {
          runs[i].fetch_add(1, std::memory_order_relaxed);
          return c.failing.count(i) == 0;
        });
      });
      EXPECT_EQ(got, c.expected) << c.count << "/" << c.batch << " on " << threads;
      const std::size_t batch = std::max<std::size_t>(c.batch, 1);
      const std::size_t batch_end = std::min(c.count, (got / batch + 1) * batch);
      for (std::size_t i = 0; i < c.count; ++i) {
        const int n = runs[i].load();
        EXPECT_LE(n, 1) << i;
        if (i < std::min(got, c.count)) {
          EXPECT_EQ(n, 1) << "index " << i << " below the answer did not run";
        }
        if (i >= batch_end) {
          EXPECT_EQ(n, 0) << "index " << i << " of a later batch ran";
        }
      }
    }
  }
}

// The calling thread alone for a single index, and the pool's threads for
// many; many callers at once, from plain threads and from inside the pool,
// each get their own answer.
TEST(FirstFailure, RunsOnThePoolForManyCallersAtOnce) {
  const auto caller = std::this_thread::get_id();
  std::thread::id ran_on;
  EXPECT_EQ(first_failure(1, 64, [&](std::size_t) {
              ran_on = std::this_thread::get_id();
              return true;
            }),
            1u);
  EXPECT_EQ(ran_on, caller);

  constexpr std::size_t kCallers = 16, kCount = 2000;
  std::vector<std::size_t> answers(kCallers);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < kCallers; ++t) {
    threads.emplace_back([&, t] {
      // Caller t fails at 100 * t + 7, and its checks nest one more level.
      answers[t] = first_failure(kCount, 128, [&](std::size_t i) {
        if (i % 500 == 0) {
          const std::size_t inner = first_failure(50, 8, [](std::size_t j) { return j != 49; });
          if (inner != 49) return false;
        }
        return i != 100 * t + 7;
      });
    });
  }
  for (auto& th : threads) th.join();
  for (std::size_t t = 0; t < kCallers; ++t) EXPECT_EQ(answers[t], 100 * t + 7) << t;
  EXPECT_GE(worker_pool().max_concurrency(), 1);
}

}  // namespace
}  // namespace quorvel::common
