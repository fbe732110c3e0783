// The runtime's side of checkpoints: capturing a run's state as a
// WorkflowCheckpoint, and saving it without letting a failing store stop
// the run.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <string>

#include "core/store_api/checkpoint.hpp"
#include "core/value/value.hpp"

namespace quorvel::common::async {
class Clock;
}

namespace quorvel::core {

class CheckpointStore;
class Workflow;

// A checkpoint of a run's state: `node_results` become completed_nodes;
// pending_node_ids lists, level by level, every node of `workflow` without
// a result (a node in two levels is listed twice). Fresh id, created now
// (wall time of `clock`; the system clock when omitted).
WorkflowCheckpoint checkpoint_from_run_state(std::string run_id, const Workflow& workflow, std::string workflow_hash,
                                             NodeOutputs node_results, const ValueMap& workflow_inputs,
                                             std::uint64_t current_level);
WorkflowCheckpoint checkpoint_from_run_state(std::string run_id, const Workflow& workflow, std::string workflow_hash,
                                             NodeOutputs node_results, const ValueMap& workflow_inputs,
                                             std::uint64_t current_level, const common::async::Clock& clock);

// Saves `checkpoint` into `store` when there is one. A failure is logged as
// the WARN event "failed to write workflow checkpoint (best-effort,
// continuing)" (target quorvel_core::runtime; fields checkpoint_id, run_id,
// error) and dropped: the caller always goes on.
boost::asio::awaitable<void> save_checkpoint_best_effort(std::shared_ptr<CheckpointStore> store,
                                                         WorkflowCheckpoint checkpoint);

}  // namespace quorvel::core
