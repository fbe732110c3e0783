#include "ml/ensemble/kit/member_runner.hpp"

#include "ml/core/pool.hpp"

namespace quorvel::ml::ensemble::kit {

void run_indexed(std::size_t count, const std::function<void(std::size_t)>& task) {
  if (count == 0) return;
  if (count == 1) {
    task(0);
    return;
  }
  // Inside an arena already (a pool task, or the caller's own arena) the
  // members join it rather than wait on a second arena.
  for_each_index(count, task);
}

}  // namespace quorvel::ml::ensemble::kit
