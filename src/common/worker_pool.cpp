#include "common/worker_pool.hpp"

#include <algorithm>
#include <atomic>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#if defined(__SANITIZE_THREAD__)
#include <thread>
#include <vector>
#endif

namespace quorvel::common {

tbb::task_arena& worker_pool() {
  static tbb::task_arena* arena = [] {
    auto* a = new tbb::task_arena();
    a->initialize();
    return a;
  }();
  return *arena;
}

namespace {

// Runs `index(i)` for every i in begin .. end - 1 at once.
template <class Index>
void run_batch(std::size_t begin, std::size_t end, const Index& index) {
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer cannot see oneTBB's own hand-offs (the library is not
  // instrumented) and reports each of them as a race, hiding any real one;
  // a sanitized build runs the batch on plain threads it can see instead,
  // with the same indices and the same answer.
  std::atomic<std::size_t> next{begin};
  const auto drain = [&] {
    for (std::size_t i = next.fetch_add(1); i < end; i = next.fetch_add(1)) index(i);
  };
  std::vector<std::thread> threads(std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()), end - begin) - 1);
  for (auto& t : threads) t = std::thread(drain);
  drain();
  for (auto& t : threads) t.join();
#else
  const auto body = [&] {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(begin, end, 1), [&](const tbb::blocked_range<std::size_t>& r) {
      for (std::size_t i = r.begin(); i < r.end(); ++i) index(i);
    });
  };
  // Inside an arena already (a pool task, or a caller's own arena) the
  // batch joins it rather than wait on a second one.
  if (tbb::this_task_arena::current_thread_index() != tbb::task_arena::not_initialized) {
    body();
  } else {
    worker_pool().execute(body);
  }
#endif
}

}  // namespace

std::size_t first_failure(std::size_t count, std::size_t batch, const std::function<bool(std::size_t)>& ok) {
  if (count < 2) return count == 1 && !ok(0) ? 0 : count;
  batch = std::max<std::size_t>(batch, 1);
  std::atomic<std::size_t> lowest{count};
  const auto index = [&](std::size_t i) {
    // An index past a known failure cannot be the answer; one below it
    // always runs, so the minimum found is the true one.
    if (i >= lowest.load(std::memory_order_relaxed) || ok(i)) return;
    std::size_t seen = lowest.load(std::memory_order_relaxed);
    while (i < seen && !lowest.compare_exchange_weak(seen, i, std::memory_order_relaxed)) {
    }
  };
  for (std::size_t begin = 0; begin < count; begin += batch) {
    run_batch(begin, std::min(count, begin + batch), index);
    if (const std::size_t found = lowest.load(std::memory_order_relaxed); found < count) return found;
  }
  return count;
}

}  // namespace quorvel::common
