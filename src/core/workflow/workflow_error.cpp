/*
 * Turns each reason for refusing a workflow into a value carrying its fields, and renders that
 * value as a one-line message or a debug record. The factories move their arguments into one
 * alternative of the detail variant, and the two renderers later choose their text by that
 * alternative. A nested node error stays out of the message and is reached through cause() or the
 * debug form.
 */
#include "core/workflow/workflow_error.hpp"

#include <utility>

#include "common/debug_render.hpp"
#include "common/overloaded.hpp"

namespace quorvel::core {

WorkflowError WorkflowError::unknown_node_type(std::string type_name) {
  return WorkflowError(UnknownNodeType{std::move(type_name)});
}

WorkflowError WorkflowError::duplicate_node_id(std::string node_id) {
  return WorkflowError(DuplicateNodeId{std::move(node_id)});
}

WorkflowError WorkflowError::invalid_connection(std::string source_node, std::string source_output,
                                                std::string target_node, std::string target_input,
                                                std::string reason) {
  return WorkflowError(InvalidConnection{std::move(source_node), std::move(source_output), std::move(target_node),
                                         std::move(target_input), std::move(reason)});
}

WorkflowError WorkflowError::cycle_detected(std::vector<std::string> nodes) {
  return WorkflowError(CycleDetected{std::move(nodes)});
}

WorkflowError WorkflowError::disconnected_graph(std::size_t components) {
  return WorkflowError(DisconnectedGraph{components});
}

WorkflowError WorkflowError::node_creation_failed(std::string node_id, std::string type_name, NodeError source) {
  return WorkflowError(NodeCreationFailed{std::move(node_id), std::move(type_name), std::move(source)});
}

WorkflowError WorkflowError::empty_workflow() { return WorkflowError(EmptyWorkflow{}); }

std::string WorkflowError::to_string() const {
  // std::get throws std::bad_variant_access when the variant holds another alternative, so each
  // case must name the struct that belongs to its Kind.
  switch (kind()) {
    case Kind::UnknownNodeType:
      return "unknown node type: " + std::get<UnknownNodeType>(detail()).type_name;
    case Kind::DuplicateNodeId:
      return "duplicate node ID: " + std::get<DuplicateNodeId>(detail()).node_id;
    case Kind::InvalidConnection: {
      const auto& e = std::get<InvalidConnection>(detail());
      return "invalid connection from " + e.source_node + "." + e.source_output + " to " + e.target_node + "." +
             e.target_input + ": " + e.reason;
    }
    case Kind::CycleDetected: {
      std::string out = "cycle detected involving nodes: ";
      const auto& nodes = std::get<CycleDetected>(detail()).nodes;
      // The separator goes before each name except the first: nodes a, b, c end the text with "a,
      // b, c", and an empty list leaves nothing after the colon and space.
      for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (i != 0) out += ", ";
        out += nodes[i];
      }
      return out;
    }
    case Kind::DisconnectedGraph:
      return "workflow graph is disconnected: " + std::to_string(std::get<DisconnectedGraph>(detail()).components) +
             " components";
    case Kind::NodeCreationFailed: {
      const auto& e = std::get<NodeCreationFailed>(detail());
      // The source error is not part of this text; a caller that prints the whole chain has to
      // follow cause() for it.
      return "failed to create node '" + e.node_id + "' (type: " + e.type_name + ")";
    }
    case Kind::EmptyWorkflow:
      return "workflow has no nodes";
  }
  // Every enumerator returns above, so this is reached only for a kind outside the enumeration.
  return {};
}

void WorkflowError::debug_fmt(common::DebugWriter& w) const {
  const std::string_view name = kind_name();
  // There is one handler per alternative and no generic one, so a new alternative does not compile
  // until it is rendered here.
  std::visit(common::Overloaded{
                 [&](const UnknownNodeType& e) { w.record(name).field("type_name", e.type_name).finish(); },
                 [&](const DuplicateNodeId& e) { w.record(name).field("node_id", e.node_id).finish(); },
                 [&](const InvalidConnection& e) {
                   w.record(name)
                       .field("source_node", e.source_node)
                       .field("source_output", e.source_output)
                       .field("target_node", e.target_node)
                       .field("target_input", e.target_input)
                       .field("reason", e.reason)
                       .finish();
                 },
                 [&](const CycleDetected& e) { w.record(name).field("nodes", e.nodes).finish(); },
                 [&](const DisconnectedGraph& e) { w.record(name).field("components", e.components).finish(); },
                 [&](const NodeCreationFailed& e) {
                   w.record(name)
                       .field("node_id", e.node_id)
                       .field("type_name", e.type_name)
                       .field("source", e.source)
                       .finish();
                 },
                 [&](const EmptyWorkflow&) { w.write(name); },
             },
             detail());
}

// The pointer leads into this error's own detail, so it must not be used after the error is
// destroyed or assigned over.
const NodeError* WorkflowError::cause() const noexcept {
  const auto* failed = get<NodeCreationFailed>();
  return failed != nullptr ? &failed->source : nullptr;
}

}  // namespace quorvel::core
