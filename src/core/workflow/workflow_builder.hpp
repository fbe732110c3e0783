// WorkflowBuilder: collects nodes and connections without checking them;
// build() validates them against a NodeRegistry and makes a Workflow.
//
// A builder is a plain mutable value; build() only reads it and the registry.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "core/node/node_registry.hpp"
#include "core/value/value.hpp"
#include "core/workflow/workflow.hpp"
#include "core/workflow/workflow_definition.hpp"
#include "core/workflow/workflow_error.hpp"

namespace quorvel::core {

class WorkflowBuilder {
 public:
  WorkflowBuilder() = default;
  // A builder holding the definition's nodes, connections and enable_cycles;
  // its version is not kept.
  static WorkflowBuilder from_definition(const WorkflowDefinition& definition);

  // Appends a node; unknown types and duplicate ids are found by build().
  void add_node(std::string type_name, std::string node_id, ValueMap config);
  // Appends a node whose id is the type name in lower snake case, "_" and
  // this builder's counter ("LogNode" -> "log_node_0"); returns the id.
  std::string add_node_auto_id(std::string type_name, ValueMap config);
  // Appends a connection; build() checks that both nodes exist.
  void add_connection(std::string source_node, std::string source_output, std::string target_node,
                      std::string target_input);
  void set_enable_cycles(bool enable) noexcept { enable_cycles_ = enable; }

  const std::vector<NodeDefinition>& nodes() const noexcept { return nodes_; }
  const std::vector<ConnectionDefinition>& connections() const noexcept { return connections_; }
  bool enable_cycles() const noexcept { return enable_cycles_; }

  // Version "1.0" with the builder's nodes, connections and enable_cycles.
  WorkflowDefinition to_definition() const;

  // Validates and builds, reporting the first failure in this order: no
  // nodes, a duplicate id, per node an unknown type or a refused creation,
  // per connection a missing source or target, a cycle without
  // enable_cycles. Node instances come from `registry`.
  Result<std::shared_ptr<const Workflow>, WorkflowError> build(const NodeRegistry& registry) const;

 private:
  std::vector<NodeDefinition> nodes_;
  std::vector<ConnectionDefinition> connections_;
  std::uint64_t auto_id_counter_ = 0;
  bool enable_cycles_ = false;
};

// "JSONTransformNode" -> "j_s_o_n_transform_node": "_" before every uppercase
// character but the first, each uppercase character in full Unicode lowercase.
std::string to_lower_snake_case(std::string_view name);

}  // namespace quorvel::core
