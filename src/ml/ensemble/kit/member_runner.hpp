// The one member runner of the ensembles: task(0) .. task(count - 1) run
// as independent tasks on the shared pool (ml::pool()), or on the arena
// the caller already runs in (a fit inside another pool task, or a caller's
// own tbb::task_arena), and their results come back at their member index.
// Whatever the thread count, every sum, vote and first-error walk is then
// made by the caller over the results in member order.
//
// The tasks must not throw and must touch only their own results and
// shared read-only inputs; no lock is taken. The call returns when every
// task has finished.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace quorvel::ml::ensemble::kit {

// Runs task(i) for every i in 0 .. count - 1, in parallel.
void run_indexed(std::size_t count, const std::function<void(std::size_t)>& task);

// The results of task(0) .. task(count - 1), in member order.
template <class T, class Task>
std::vector<T> run_members(std::size_t count, Task&& task) {
  std::vector<std::optional<T>> slots(count);
  run_indexed(count, [&](std::size_t i) { slots[i].emplace(task(i)); });
  std::vector<T> out;
  out.reserve(count);
  for (auto& slot : slots) out.push_back(std::move(*slot));
  return out;
}

}  // namespace quorvel::ml::ensemble::kit
