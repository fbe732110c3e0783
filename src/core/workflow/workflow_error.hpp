// WorkflowError: why WorkflowBuilder::build refused a workflow.
//
// Each kind has fixed fields and a fixed message, given by to_string(); the
// debug rendering names the variant and its fields in declaration order,
// a NodeCreationFailed nesting its NodeError's own:
//
//   CycleDetected { nodes: [] }
//   NodeCreationFailed { node_id: "a", type_name: "T", source: MissingInput { name: "x" } }
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/error_skeleton.hpp"
#include "core/node/node_error.hpp"

namespace quorvel::core {

struct WorkflowErrorKinds {
  enum class Kind : std::uint8_t {
    UnknownNodeType,
    DuplicateNodeId,
    InvalidConnection,
    CycleDetected,
    DisconnectedGraph,
    NodeCreationFailed,
    EmptyWorkflow,
  };

  struct UnknownNodeType {
    std::string type_name;
  };
  struct DuplicateNodeId {
    std::string node_id;
  };
  struct InvalidConnection {
    std::string source_node;
    std::string source_output;
    std::string target_node;
    std::string target_input;
    std::string reason;
  };
  struct CycleDetected {
    std::vector<std::string> nodes;
  };
  // The graph falls apart into `components` pieces.
  struct DisconnectedGraph {
    std::size_t components;
  };
  struct NodeCreationFailed {
    std::string node_id;
    std::string type_name;
    NodeError source;
  };
  struct EmptyWorkflow {};

  // Alternatives in Kind order.
  using Detail = std::variant<UnknownNodeType, DuplicateNodeId, InvalidConnection, CycleDetected,
                              DisconnectedGraph, NodeCreationFailed, EmptyWorkflow>;
  static constexpr std::string_view kKindNames[] = {
      "UnknownNodeType",   "DuplicateNodeId",    "InvalidConnection", "CycleDetected",
      "DisconnectedGraph", "NodeCreationFailed", "EmptyWorkflow",
  };
};

class WorkflowError : public common::ErrorBase<WorkflowErrorKinds> {
 public:
  static WorkflowError unknown_node_type(std::string type_name);
  static WorkflowError duplicate_node_id(std::string node_id);
  static WorkflowError invalid_connection(std::string source_node, std::string source_output,
                                          std::string target_node, std::string target_input, std::string reason);
  static WorkflowError cycle_detected(std::vector<std::string> nodes);
  static WorkflowError disconnected_graph(std::size_t components);
  static WorkflowError node_creation_failed(std::string node_id, std::string type_name, NodeError source);
  static WorkflowError empty_workflow();

  // The message, e.g. "duplicate node ID: a".
  std::string to_string() const;
  void debug_fmt(common::DebugWriter& w) const;
  // The underlying error that chain walkers follow: a NodeCreationFailed's
  // NodeError, else nullptr. Owned by this error.
  const NodeError* cause() const noexcept;

 private:
  using ErrorBase::ErrorBase;
};

}  // namespace quorvel::core
