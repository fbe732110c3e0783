// DeadlockDetectorNode: builds the wait-for graph of one snapshot of
// resource-wait records (an edge from each waiter to its holder), searches
// it depth-first for cycles, and gives whether a deadlock exists, the cycles
// in wait order, the processes involved (ascending, once each) and a
// suggestion text.
//
// Input: `edges` (required array of {holder, waiter, resource}; a missing
// or non-string field reads "unknown"); `detection_algorithm` is declared by
// the instance and never read. Outputs: `deadlock_detected`, `cycles`,
// `involved_processes`, `resolution_suggestion`.
//
// The search runs on an explicit stack, so a wait chain of any length is
// safe. Pure; safe from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "core/node/node.hpp"
#include "core/value/value.hpp"

namespace quorvel::nodes::monitoring {

// One wait record: `waiter` waits for the resource `holder` holds.
struct WaitRecord {
  std::string holder;
  std::string waiter;
  std::string resource;
};

// The cycles of the wait-for graph of `records`, each as process names in
// wait order (each waits for the next, the last for the first). Vertices are
// numbered in order of first appearance (holder before waiter, record by
// record) and searched from 0 upward; each vertex's edges are followed most
// recently added first, and every edge that closes onto the current path
// records one cycle, from the closing vertex to the current one.
std::vector<std::vector<std::string>> find_wait_cycles(const std::vector<WaitRecord>& records);

Result<core::ValueMap, core::NodeError> detect_deadlocks(const core::ValueMap& inputs);

std::unique_ptr<core::NodeFactory> make_deadlock_detector_factory();

}  // namespace quorvel::nodes::monitoring
