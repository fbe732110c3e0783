#include "common/worker_pool.hpp"

#include <algorithm>
#include <atomic>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#if defined(__SANITIZE_THREAD__)
#include <oneapi/tbb/global_control.h>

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

#if defined(__SANITIZE_THREAD__)
// Set on the threads of a batch while it runs: a nested batch runs in line
// instead of starting threads of its own for every level.
thread_local bool in_plain_batch = false;

std::size_t plain_threads(std::size_t pieces) {
  std::size_t most = std::max(1u, std::thread::hardware_concurrency());
  most = std::min<std::size_t>(most, static_cast<std::size_t>(std::max(1, tbb::this_task_arena::max_concurrency())));
  most = std::min(most, tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism));
  return std::max<std::size_t>(1, std::min(most, pieces));
}
#endif

}  // namespace

void for_each_range(std::size_t count, std::size_t grain, const std::function<void(std::size_t, std::size_t)>& range) {
  if (count == 0) return;
  grain = std::max<std::size_t>(grain, 1);
  // One piece runs where it is: entering the arena for it costs more than
  // small work (a solver's step over a few thousand rows) takes.
  if (count <= grain) {
    range(0, count);
    return;
  }
#if defined(__SANITIZE_THREAD__)
  const std::size_t pieces = (count + grain - 1) / grain;
  const auto piece = [&](std::size_t p) { range(p * grain, std::min(count, (p + 1) * grain)); };
  if (in_plain_batch || pieces == 1) {
    for (std::size_t p = 0; p < pieces; ++p) piece(p);
    return;
  }
  std::atomic<std::size_t> next{0};
  const auto drain = [&] {
    in_plain_batch = true;
    for (std::size_t p = next.fetch_add(1); p < pieces; p = next.fetch_add(1)) piece(p);
    in_plain_batch = false;
  };
  std::vector<std::thread> threads(plain_threads(pieces) - 1);
  for (auto& t : threads) t = std::thread(drain);
  drain();
  for (auto& t : threads) t.join();
#else
  const auto body = [&] {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, grain),
                      [&](const tbb::blocked_range<std::size_t>& r) { range(r.begin(), r.end()); });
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
    for_each_range(std::min(count, begin + batch) - begin, 1, [&](std::size_t b, std::size_t e) {
      for (std::size_t i = b; i < e; ++i) index(begin + i);
    });
    if (const std::size_t found = lowest.load(std::memory_order_relaxed); found < count) return found;
  }
  return count;
}

}  // namespace quorvel::common
