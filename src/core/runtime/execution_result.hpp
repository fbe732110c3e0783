// ExecutionResult: what a successful run returns. Read-only once returned.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <string>

#include "core/value/value.hpp"

namespace quorvel::core {

struct ExecutionResult {
  std::string run_id;
  // Outputs of every node that completed, moved out of the run after its terminal transition.
  std::map<std::string, ValueMap, std::less<>> results;
  // Execution time of each node, as the node step recorded it.
  std::map<std::string, std::chrono::nanoseconds, std::less<>> node_durations;
  // Node executions that completed; skipped nodes are not counted.
  std::size_t nodes_executed = 0;
  // Levels in the workflow's execution plan.
  std::size_t levels_executed = 0;
  // Monotonic time from the run's registration to the end of the level executor.
  std::chrono::nanoseconds total_duration{0};
};

}  // namespace quorvel::core
