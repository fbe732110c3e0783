// RaceConditionDetectorNode: looks through one execution trace for pairs of
// accesses to one resource by different threads of which at least one
// writes ("write" or "modify"), and gives whether races exist, the racing
// pairs and a confidence score.
//
// Inputs: `execution_trace` (required array of {thread_id, operation,
// resource, timestamp}; an event with a missing or mistyped field is
// skipped) and `analysis_type` ("lock_based" follows lock and unlock events
// per thread and skips pairs whose two accesses both happened while their
// thread held some lock; anything else reports every pair). Outputs:
// `races_detected`, `race_conditions` ({resource, thread1, thread2,
// timestamp1, timestamp2}, earlier event first in trace order; resources in
// ascending name order) and `confidence_score`.
//
// Every pair of a resource's events is examined, so the work and the number
// of races grow with the square of the largest group. Pure; safe from any
// thread.
#pragma once

#include <cstdint>
#include <memory>

#include "common/result.hpp"
#include "core/node/node.hpp"
#include "core/value/value.hpp"

namespace quorvel::nodes::monitoring {

// The score from the usable events and the races: 0 without events, at most
// 0.8 (events / 100) without races, else 0.5 + 0.5 x races / events capped
// at 1.
double race_confidence(std::uint64_t events, std::uint64_t races) noexcept;

Result<core::ValueMap, core::NodeError> detect_races(const core::ValueMap& inputs);

std::unique_ptr<core::NodeFactory> make_race_condition_detector_factory();

}  // namespace quorvel::nodes::monitoring
