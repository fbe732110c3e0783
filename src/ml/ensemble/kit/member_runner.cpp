#include "ml/ensemble/kit/member_runner.hpp"

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>

#include "ml/core/pool.hpp"

namespace quorvel::ml::ensemble::kit {

void run_indexed(std::size_t count, const std::function<void(std::size_t)>& task) {
  if (count == 0) return;
  if (count == 1) {
    task(0);
    return;
  }
  const auto body = [&] {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, 1), [&](const tbb::blocked_range<std::size_t>& r) {
      for (std::size_t i = r.begin(); i < r.end(); ++i) task(i);
    });
  };
  // Inside an arena already (a pool task, or the caller's own arena) the
  // members join it rather than wait on a second arena.
  if (tbb::this_task_arena::current_thread_index() != tbb::task_arena::not_initialized) {
    body();
  } else {
    pool().execute(body);
  }
}

}  // namespace quorvel::ml::ensemble::kit
