#include "common/worker_pool.hpp"

#include <algorithm>
#include <atomic>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

namespace quorvel::common {

tbb::task_arena& worker_pool() {
  static tbb::task_arena* arena = [] {
    auto* a = new tbb::task_arena();
    a->initialize();
    return a;
  }();
  return *arena;
}

std::size_t first_failure(std::size_t count, std::size_t batch, const std::function<bool(std::size_t)>& ok) {
  if (count < 2) return count == 1 && !ok(0) ? 0 : count;
  batch = std::max<std::size_t>(batch, 1);
  std::atomic<std::size_t> lowest{count};
  for (std::size_t begin = 0; begin < count; begin += batch) {
    const std::size_t end = std::min(count, begin + batch);
    const auto body = [&] {
      tbb::parallel_for(tbb::blocked_range<std::size_t>(begin, end, 1), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t i = r.begin(); i < r.end(); ++i) {
          // An index past a known failure cannot be the answer; one below
          // it always runs, so the minimum found is the true one.
          if (i >= lowest.load(std::memory_order_relaxed)) return;
          if (ok(i)) continue;
          std::size_t seen = lowest.load(std::memory_order_relaxed);
          while (i < seen && !lowest.compare_exchange_weak(seen, i, std::memory_order_relaxed)) {
          }
          return;
        }
      });
    };
    if (tbb::this_task_arena::current_thread_index() != tbb::task_arena::not_initialized) {
      body();
    } else {
      worker_pool().execute(body);
    }
    if (lowest.load(std::memory_order_relaxed) < count) return lowest.load(std::memory_order_relaxed);
  }
  return count;
}

}  // namespace quorvel::common
