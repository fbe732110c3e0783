#include "core/runtime/run_checkpoint.hpp"

#include <string>
#include <utility>
#include <vector>

#include "common/async/clock.hpp"
#include "common/log.hpp"
#include "core/log_targets.hpp"
#include "core/store_api/checkpoint_store.hpp"
#include "core/workflow/workflow.hpp"

namespace quorvel::core {
namespace {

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
  std::vector<std::string> pending = pending_node_ids_of(workflow, node_results);
  WorkflowCheckpoint cp = WorkflowCheckpoint::create(std::move(run_id), std::move(workflow_hash), clock);
  cp.completed_nodes = std::move(node_results);
  cp.pending_node_ids = std::move(pending);
  cp.workflow_inputs = workflow_inputs;
  cp.current_level = current_level;
  return cp;
}

boost::asio::awaitable<void> save_checkpoint_best_effort(std::shared_ptr<CheckpointStore> store,
                                                         WorkflowCheckpoint checkpoint) {
  if (!store) co_return;
  std::string checkpoint_id = checkpoint.checkpoint_id;
  std::string run_id = checkpoint.run_id;
  auto saved = co_await store->save(std::move(checkpoint));
  if (!saved) {
    common::log::warn(kRuntimeTarget, "failed to write workflow checkpoint (best-effort, continuing)",
                      {{"checkpoint_id", std::move(checkpoint_id)},
                       {"run_id", std::move(run_id)},
                       {"error", saved.error().to_string()}});
  }
}

}  // namespace quorvel::core
