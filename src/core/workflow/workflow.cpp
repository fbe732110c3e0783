/*
 * Read-side members of a built workflow: id lookup, conversion back to a definition, the per-level
 * speed hints and the hash made from that definition.
 */
#include "core/workflow/workflow.hpp"

#include "core/workflow/workflow_hash.hpp"

namespace quorvel::core {

std::optional<std::size_t> Workflow::index_of(std::string_view node_id) const {
  auto it = index_by_id_.find(node_id);
  if (it == index_by_id_.end()) return std::nullopt;
  return it->second;
}

WorkflowDefinition Workflow::to_definition() const {
  WorkflowDefinition def;
  def.version = "1.0";
  def.nodes.reserve(nodes_.size());
  for (const WorkflowNode& n : nodes_) {
    def.nodes.push_back({std::string(n.instance->type_name()), n.id, n.config});
  }
  def.connections.reserve(connections_.size());
  for (const WorkflowConnection& c : connections_) {
    def.connections.push_back({nodes_[c.source].id, c.source_output.str(), nodes_[c.target].id, c.target_input.str()});
  }
  // Reflects the graph, not the builder's setting: an acyclic workflow built with cycles enabled
  // gives false here.
  def.enable_cycles = has_cycles_;
  return def;
}

bool Workflow::level_was_quick(std::size_t level) const noexcept {
  // The bounds test must come first. Relaxed order is enough, since the flag publishes no other
  // data.
  return level < levels_.size() && quick_levels_[level].load(std::memory_order_relaxed);
}

void Workflow::note_level_quick(std::size_t level, bool quick) const noexcept {
  if (level >= levels_.size()) return;
  std::atomic<bool>& hint = quick_levels_[level];
  if (hint.load(std::memory_order_relaxed) != quick) hint.store(quick, std::memory_order_relaxed);
}

const std::string& Workflow::workflow_hash() const {
  // Concurrent first callers wait for one computation; if it throws, the flag stays unset and the
  // next call tries again.
  std::call_once(hash_once_, [this] { hash_ = compute_workflow_hash(to_definition()); });
  return hash_;
}

}  // namespace quorvel::core
