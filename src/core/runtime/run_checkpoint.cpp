/*
 * Builds checkpoints in two ways and hands them to a store. checkpoint_from_run_state scans the
 * whole workflow against a set of results it takes over, while take_run_checkpoint works step by
 * step: take_in passes outputs to take_one, which appends them to a shared log and has
 * remove_pending cut the node's places out of the pending spans. Log and spans must advance
 * together, since a checkpoint reads both right after take_in. None of this state has a lock of
 * its own. Saving works on the finished checkpoint alone and no longer touches the run.
 */
#include "core/runtime/run_checkpoint.hpp"

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "common/async/clock.hpp"
#include "common/log.hpp"
#include "common/uuid.hpp"
#include "core/store_api/records.hpp"
#include "core/log_targets.hpp"
#include "core/runtime/run_state.hpp"
#include "core/store_api/checkpoint_store.hpp"
#include "core/workflow/workflow.hpp"

namespace quorvel::core {
namespace {

// Matches by id, so a result whose id is not in the workflow changes nothing. With levels {0, 1}
// and {1, 2} and a result for node 0 only, the ids of nodes 1, 1 and 2 come back.
std::vector<std::string> pending_node_ids_of(const Workflow& workflow, const NodeOutputs& results) {
  std::vector<std::string> pending;
  for (const auto& level : workflow.levels()) {
    for (std::size_t index : level) {
      if (index >= workflow.node_count()) continue;
      const std::string& id = workflow.node(index).id;
      if (!results.contains(id)) pending.push_back(id);
    }
  }
  return pending;
}

}  // namespace

WorkflowCheckpoint checkpoint_from_run_state(std::string run_id, const Workflow& workflow, std::string workflow_hash,
                                             NodeOutputs node_results, const ValueMap& workflow_inputs,
                                             std::uint64_t current_level) {
  return checkpoint_from_run_state(std::move(run_id), workflow, std::move(workflow_hash), std::move(node_results),
                                   workflow_inputs, current_level, common::async::system_clock());
}

WorkflowCheckpoint checkpoint_from_run_state(std::string run_id, const Workflow& workflow, std::string workflow_hash,
                                             NodeOutputs node_results, const ValueMap& workflow_inputs,
                                             std::uint64_t current_level, const common::async::Clock& clock) {
  // Must come before node_results is moved from below, or finished nodes could be listed as
  // pending.
  std::vector<std::string> pending = pending_node_ids_of(workflow, node_results);
  WorkflowCheckpoint cp = WorkflowCheckpoint::create(std::move(run_id), std::move(workflow_hash), clock);
  cp.completed_nodes = std::move(node_results);
  cp.pending_node_ids = std::move(pending);
  cp.workflow_inputs = workflow_inputs;
  cp.current_level = current_level;
  return cp;
}

RunCheckpoints::RunCheckpoints(const Workflow& workflow, std::string_view run_id, std::string_view workflow_hash)
    : latest_(workflow.node_count(), nullptr),
      position_offsets_(workflow.node_count() + 1, 0),
      done_(workflow.node_count(), false) {
  // The level order as checkpoint_from_run_state lists it, and where each
  // node stands in it (a node listed twice has two places).
  std::vector<std::string> order;
  std::vector<std::size_t> index_at;
  for (const auto& level : workflow.levels()) {
    for (std::size_t index : level) {
      if (index >= workflow.node_count()) continue;
      order.push_back(workflow.node(index).id);
      index_at.push_back(index);
      // Counted one slot up so that the running sum below turns counts into start offsets. For
      // levels {0, 2} and {1, 2} of three nodes the counts 0, 1, 1, 2 become 0, 1, 2, 4 and
      // positions_ ends as 0, 2, 1, 3: node 2 owns slots 2 and 3, which hold places 1 and 3.
      ++position_offsets_[index + 1];
    }
  }
  for (std::size_t i = 1; i < position_offsets_.size(); ++i) position_offsets_[i] += position_offsets_[i - 1];
  positions_.resize(order.size());
  // Write cursors, one per node; position_offsets_ itself must stay intact for take_one. The final
  // offset is the total, not a start, so it is left out.
  std::vector<std::uint32_t> next(position_offsets_.begin(), position_offsets_.end() - 1);
  for (std::size_t p = 0; p < index_at.size(); ++p) positions_[next[index_at[p]]++] = static_cast<std::uint32_t>(p);
  // Everything starts out pending as one span. An empty order gets none, because remove_pending
  // relies on spans never being empty.
  if (!order.empty()) pending_.emplace_back(0, static_cast<std::uint32_t>(order.size()));
  order_ = std::make_shared<const std::vector<std::string>>(std::move(order));
  run_id_ = SharedText(run_id);
  workflow_hash_ = SharedText(workflow_hash);
}

void RunCheckpoints::take_in(const Workflow& workflow, const RunResults& results,
                             std::span<const std::size_t> touched, std::span<const ValueMap* const> completed) {
  // When `completed` covers an index its entry decides, even a null one; the slot is then not
  // consulted here, only by the sweep below.
  const auto outputs_of = [&](std::size_t index) -> const ValueMap* {
    if (index < completed.size()) return completed[index];
    const auto& slot = results.nodes[index];
    return slot.outputs ? &*slot.outputs : nullptr;
  };
  for (std::size_t index : touched) {
    if (index >= workflow.node_count() || index >= results.nodes.size()) continue;
    if (const ValueMap* outputs = outputs_of(index)) take_one(workflow.node(index).id, *outputs, index);
  }
  // Slots are only ever filled during a run, so equal counts mean every one
  // is in.
  if (distinct_ == results.completed) return;
  // Revisiting slots already taken in is harmless: take_one returns early for unchanged outputs.
  for (std::size_t index = 0; index < results.nodes.size() && index < workflow.node_count(); ++index) {
    const auto& slot = results.nodes[index];
    if (slot.outputs) take_one(workflow.node(index).id, *slot.outputs, index);
  }
}

void RunCheckpoints::take_one(const std::string& node_id, const ValueMap& outputs,
                              std::optional<std::size_t> index) {
  const CompletedOutput** latest = nullptr;
  if (index && *index < latest_.size()) {
    latest = &latest_[*index];
  } else {
    // Clearing the index also skips the pending update at the end, as such an id has no place in
    // the level order.
    index.reset();
    latest = &latest_outside_.try_emplace(node_id, nullptr).first->second;
  }
  // The same representation means the same outputs: the entry stays, with
  // its encoded text.
  if (*latest != nullptr && (*latest)->outputs().begin() == outputs.begin() &&
      (*latest)->outputs().size() == outputs.size()) {
    return;
  }
  // Counts ids, not log entries: a node whose outputs are replaced gets a second entry but is
  // counted once. Has to be tested before *latest is set.
  if (*latest == nullptr) ++distinct_;
  // latest_ keeps a bare pointer, so it depends on the log holding on to the entry.
  auto entry = std::make_shared<const CompletedOutput>(node_id, outputs);
  *latest = entry.get();
  log_->append(std::move(entry));
  // A node leaves the pending spans once; later outputs for it only add to the log.
  if (!index || done_[*index]) return;
  done_[*index] = true;
  for (std::uint32_t k = position_offsets_[*index]; k < position_offsets_[*index + 1]; ++k) {
    remove_pending(positions_[k]);
  }
}

const SharedText& RunCheckpoints::created_at(const common::async::Clock& clock) {
  const common::async::SystemTime now = clock.system_now();
  const auto second = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  // The empty test forces a first text even if the clock's second equals the initial
  // stamp_second_.
  if (second != stamp_second_ || stamp_.empty()) {
    stamp_ = SharedText(utc_timestamp(now));
    stamp_second_ = second;
  }
  return stamp_;
}

// Keeps pending_ sorted, disjoint and half-open, and ignores a position already gone. From {0, 4},
// removing 1 splits it into {0, 1} and {2, 4}; removing 0 then erases the first span, and removing
// 3 shrinks the other to {2, 3}.
void RunCheckpoints::remove_pending(std::uint32_t position) {
  // The span holding `position`: the last one starting at or before it.
  auto it = std::upper_bound(pending_.begin(), pending_.end(), position,
                             [](std::uint32_t p, const PendingNodeIds::Span& s) { return p < s.first; });
  if (it == pending_.begin()) return;
  --it;
  auto& [first, last] = *it;
  if (position >= last) return;
  if (position == first) {
    if (++first == last) pending_.erase(it);
  } else if (position + 1 == last) {
    --last;
  } else {
    // `first` and `last` refer into the vector, so both are finished with before insert, which may
    // move the elements.
    const std::uint32_t end = last;
    last = position;
    pending_.insert(it + 1, PendingNodeIds::Span{position + 1, end});
  }
}

SharedCheckpoint take_run_checkpoint(RunShared& run, std::span<const std::size_t> touched,
                                     std::uint64_t current_level, const common::async::Clock& clock,
                                     std::span<const ValueMap* const> completed) {
  RunResults& results = *run.results;
  if (!results.checkpoints) {
    results.checkpoints = std::make_shared<RunCheckpoints>(*run.workflow, run.run_id, run.workflow_hash);
  }
  RunCheckpoints& shared = *results.checkpoints;
  // Has to precede outputs() and pending() below, which reflect only what was taken in.
  shared.take_in(*run.workflow, results, touched, completed);
  SharedCheckpoint cp;
  cp.checkpoint_id = SharedText(common::uuid_v4());
  cp.run_id = shared.run_id();
  cp.workflow_hash = shared.workflow_hash();
  // Bound to the log's present size, so entries appended by later checkpoints lie beyond this
  // one's count.
  cp.completed_nodes = shared.outputs();
  cp.pending_node_ids = shared.pending();
  cp.workflow_inputs = *run.inputs;
  cp.current_level = current_level;
  cp.created_at = shared.created_at(clock);
  return cp;
}

namespace {

// This overload pair lets save_logged serve both checkpoint types with one body.
CheckpointStore::Task<std::string> save_to(CheckpointStore& store, WorkflowCheckpoint checkpoint) {
  return store.save(std::move(checkpoint));
}
CheckpointStore::Task<std::string> save_to(CheckpointStore& store, SharedCheckpoint checkpoint) {
  return store.save_shared(std::move(checkpoint));
}

// Store and checkpoint are taken by value so that they live in the coroutine frame while the save
// is suspended.
template <class Checkpoint>
boost::asio::awaitable<void> save_logged(std::shared_ptr<CheckpointStore> store, Checkpoint checkpoint) {
  if (!store) co_return;
  // Both ids are copied out first, because the checkpoint is moved into the save and the warning
  // still needs them.
  auto checkpoint_id = checkpoint.checkpoint_id;
  auto run_id = checkpoint.run_id;
  auto saved = co_await save_to(*store, std::move(checkpoint));
  if (!saved) {
    common::log::warn(kRuntimeTarget, "failed to write workflow checkpoint (best-effort, continuing)",
                      {{"checkpoint_id", std::string(std::string_view(checkpoint_id))},
                       {"run_id", std::string(std::string_view(run_id))},
                       {"error", saved.error().to_string()}});
  }
}

}  // namespace

// Not a coroutine itself: it returns save_logged's awaitable directly, which avoids a second
// frame.
boost::asio::awaitable<void> save_checkpoint_best_effort(std::shared_ptr<CheckpointStore> store,
                                                         WorkflowCheckpoint checkpoint) {
  return save_logged(std::move(store), std::move(checkpoint));
}

boost::asio::awaitable<void> save_checkpoint_best_effort(std::shared_ptr<CheckpointStore> store,
                                                         SharedCheckpoint checkpoint) {
  return save_logged(std::move(store), std::move(checkpoint));
}

}  // namespace quorvel::core
