// Workflow: a validated, built workflow, ready to run.
//
// Built only by WorkflowBuilder::build. Immutable afterwards and shared by
// reference counting; any number of runs may read it at once. Besides its
// hash, computed once on first use, the one thing runs write is a
// scheduling hint per level (whether its steps were quick when it last
// ran), which decides how soon a level asks for more threads and never what
// any run computes.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/node/node.hpp"
#include "core/value/value.hpp"
#include "core/workflow/graph.hpp"
#include "core/workflow/workflow_definition.hpp"

namespace quorvel::core {

class WorkflowBuilder;

struct WorkflowNode {
  std::string id;
  std::shared_ptr<const Node> instance;
  ValueMap config;  // the configuration the instance was created from
};

struct WorkflowConnection {
  std::size_t source;  // node indices
  std::size_t target;
  SharedText source_output;
  SharedText target_input;
};

struct IncomingConnection {
  std::size_t source;  // node index
  SharedText source_output;
  SharedText target_input;
};

class Workflow {
 public:
  Workflow(const Workflow&) = delete;
  Workflow& operator=(const Workflow&) = delete;

  std::size_t node_count() const noexcept { return nodes_.size(); }
  std::size_t connection_count() const noexcept { return connections_.size(); }
  std::size_t level_count() const noexcept { return levels_.size(); }
  // True when the graph has a cycle (only possible with cycles enabled).
  bool has_cycles() const noexcept { return has_cycles_; }

  // Nodes in the order they were added; `index` < node_count().
  const WorkflowNode& node(std::size_t index) const { return nodes_[index]; }
  std::span<const WorkflowNode> nodes() const noexcept { return nodes_; }
  std::optional<std::size_t> index_of(std::string_view node_id) const;
  // Every node index, in the order of the nodes' ids: a run's outputs, kept
  // by index, become a map by id in one ordered pass.
  std::span<const std::size_t> ids_in_order() const noexcept { return id_order_; }

  // Connections in the order they were added.
  std::span<const WorkflowConnection> connections() const noexcept { return connections_; }
  // Connection numbers leaving / entering node `index`, most recently added first.
  std::span<const std::size_t> outgoing(std::size_t index) const noexcept { return graph_.outgoing(index); }
  std::span<const std::size_t> incoming_connections(std::size_t index) const noexcept {
    return graph_.incoming(index);
  }
  // The connections feeding node `index`, most recently added first; applying
  // them in this order lets the first-added connection to an input win.
  std::span<const IncomingConnection> incoming(std::size_t index) const noexcept {
    return {incoming_.data() + incoming_offsets_[index], incoming_.data() + incoming_offsets_[index + 1]};
  }

  // Empty when the graph has cycles.
  std::span<const std::size_t> topological_order() const noexcept { return topological_order_; }
  // Every node is in exactly one level; levels run in order.
  const std::vector<std::vector<std::size_t>>& levels() const noexcept { return levels_; }

  // Version "1.0", the nodes (with their instances' type names) and
  // connections in order, enable_cycles = has_cycles().
  WorkflowDefinition to_definition() const;
  // The workflow hash that identifies this workflow in records, checkpoints
  // and idempotency keys; computed on first use, then kept (the workflow
  // never changes). Thread-safe.
  const std::string& workflow_hash() const;

  // Whether every step of level `level` ended within the spreading grain
  // the last time a run took the level to its end over several threads'
  // worth of steps (false before any has, and for a level past the last).
  // Thread-safe; written only when it changes, so runs of one workflow on
  // many threads only read it.
  bool level_was_quick(std::size_t level) const noexcept;
  void note_level_quick(std::size_t level, bool quick) const noexcept;

 private:
  friend class WorkflowBuilder;
  Workflow() = default;

  struct IdHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };

  std::vector<WorkflowNode> nodes_;
  std::vector<WorkflowConnection> connections_;
  graph::Digraph graph_;
  std::unordered_map<std::string, std::size_t, IdHash, std::equal_to<>> index_by_id_;
  std::vector<std::size_t> id_order_;
  std::vector<std::size_t> topological_order_;
  std::vector<std::vector<std::size_t>> levels_;
  std::unique_ptr<std::atomic<bool>[]> quick_levels_;  // one per level
  std::vector<std::size_t> incoming_offsets_;
  std::vector<IncomingConnection> incoming_;
  bool has_cycles_ = false;
  mutable std::once_flag hash_once_;
  mutable std::string hash_;
};

}  // namespace quorvel::core
