// The runtime's side of checkpoints: capturing a run's state as a
// WorkflowCheckpoint, and saving it without letting a failing store stop
// the run.
//
// RunCheckpoints takes each completed output in once and keeps the
// level-order node ids, so a checkpoint costs the nodes completed since the
// last one, not a copy and encoding of the whole state.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/store_api/checkpoint.hpp"
#include "core/value/value.hpp"

namespace quorvel::common::async {
class Clock;
}

namespace quorvel::core {

class CheckpointStore;
class Workflow;
struct RunResults;
struct RunShared;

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

// What the checkpoints of one run share, kept with the run's results and
// guarded by their lock: every completed node's outputs, taken in once as a
// shared entry (whose checkpoint text is then written at most once), and
// the workflow's node ids in level order, of which a checkpoint's pending
// ids are spans. A checkpoint costs the nodes completed since the last one
// instead of a copy and an encoding of every output so far.
class RunCheckpoints {
 public:
  RunCheckpoints(const Workflow& workflow, std::string_view run_id, std::string_view workflow_hash);

  // Takes in `results`, the run's outputs by node index: first the nodes
  // `touched` (indices of nodes that may have completed since the last
  // call), then, should the counts still differ, every slot (outputs the
  // run held before its first checkpoint). An entry that still holds the
  // same outputs is kept as it is. `completed`, when not empty, holds the
  // touched nodes' outputs in `results` by node index (null for none).
  void take_in(const Workflow& workflow, const RunResults& results, std::span<const std::size_t> touched,
               std::span<const ValueMap* const> completed = {});

  // Every output taken in so far.
  SharedNodeOutputs outputs() const { return SharedNodeOutputs(log_, log_->size()); }
  // Every node without a result, level by level.
  PendingNodeIds pending() const { return PendingNodeIds(order_, pending_); }
  // The created_at text of now on `clock`, made once per second.
  const SharedText& created_at(const common::async::Clock& clock);
  const SharedText& run_id() const noexcept { return run_id_; }
  const SharedText& workflow_hash() const noexcept { return workflow_hash_; }

 private:
  void take_one(const std::string& node_id, const ValueMap& outputs, std::optional<std::size_t> index);
  void remove_pending(std::uint32_t position);

  std::shared_ptr<CompletedLog> log_ = std::make_shared<CompletedLog>();
  // The latest entry of each node id: by node index, and for ids outside
  // the workflow by id; `distinct_` counts the ids.
  std::vector<const CompletedOutput*> latest_;
  std::map<std::string, const CompletedOutput*, std::less<>> latest_outside_;
  std::size_t distinct_ = 0;
  std::shared_ptr<const std::vector<std::string>> order_;  // node ids in level order
  std::vector<std::uint32_t> position_offsets_;  // node index -> its positions in order_ ...
  std::vector<std::uint32_t> positions_;         // ... positions_[offsets[i], offsets[i + 1])
  std::vector<bool> done_;                       // by node index
  std::vector<PendingNodeIds::Span> pending_;
  SharedText run_id_;
  SharedText workflow_hash_;
  std::int64_t stamp_second_ = -1;
  SharedText stamp_;
};

// The checkpoint of `run` as it stands, next level `current_level`: the
// same content checkpoint_from_run_state gives for the run's results,
// sharing them through the run's RunCheckpoints (made on first use).
// `touched` are the nodes that may have completed since the run's last
// checkpoint (the level that ran). Call with the run's results lock held.
// `completed`, when given, holds each node's outputs in the run's results by
// node index (null for none), which spares looking the touched nodes up.
SharedCheckpoint take_run_checkpoint(RunShared& run, std::span<const std::size_t> touched,
                                     std::uint64_t current_level, const common::async::Clock& clock,
                                     std::span<const ValueMap* const> completed = {});

// Saves `checkpoint` into `store` when there is one. A failure is logged as
// the WARN event "failed to write workflow checkpoint (best-effort,
// continuing)" (target quorvel_core::runtime; fields checkpoint_id, run_id,
// error) and dropped: the caller always goes on.
boost::asio::awaitable<void> save_checkpoint_best_effort(std::shared_ptr<CheckpointStore> store,
                                                         WorkflowCheckpoint checkpoint);
// The same for a checkpoint the run took (CheckpointStore::save_shared).
boost::asio::awaitable<void> save_checkpoint_best_effort(std::shared_ptr<CheckpointStore> store,
                                                         SharedCheckpoint checkpoint);

}  // namespace quorvel::core
