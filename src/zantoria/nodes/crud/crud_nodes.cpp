/*
 * Turns an operation and a target into a node, and a node into the factory that a registry can
 * hold. make_crud_factory builds the node once through make_crud_node and hands it to
 * make_generated_node_factory, which copies the type name and parameters out of it. The node is
 * thus built at registration, not per workflow, and its users share it as a const object.
 */
#include "zantoria/nodes/crud/crud_nodes.hpp"

#include "zantoria/nodes/crud/crud_node_types.hpp"

namespace quorvel::zantoria::crud {

std::string_view operation_label(CrudOperation op) noexcept {
  switch (op) {
    case CrudOperation::Create: return "Create";
    case CrudOperation::Read: return "Read";
    case CrudOperation::Update: return "Update";
    case CrudOperation::Delete: return "Delete";
    case CrudOperation::List: return "List";
    case CrudOperation::Count: return "Count";
  }
  return "Create";
}

std::shared_ptr<const core::Node> make_crud_node(CrudOperation op, CrudTarget target) {
  switch (op) {
    case CrudOperation::Create: return std::make_shared<const CreateNode>(std::move(target));
    case CrudOperation::Read: return std::make_shared<const ReadNode>(std::move(target));
    case CrudOperation::Update: return std::make_shared<const UpdateNode>(std::move(target));
    case CrudOperation::Delete: return std::make_shared<const DeleteNode>(std::move(target));
    case CrudOperation::List: return std::make_shared<const ListNode>(std::move(target));
    case CrudOperation::Count: return std::make_shared<const CountNode>(std::move(target));
  }
  return nullptr;
}

std::unique_ptr<core::NodeFactory> make_crud_factory(CrudOperation op, CrudTarget target) {
  return make_generated_node_factory(make_crud_node(op, std::move(target)));
}

std::unique_ptr<core::NodeFactory> make_generated_node_factory(std::shared_ptr<const core::Node> node) {
  core::NodeMetadata meta;
  meta.type_name = std::string(node->type_name());
  meta.category = "database";
  meta.inputs = node->input_params();
  meta.outputs = node->output_params();
  // The lambda holds its own shared pointer, so the node lives as long as the factory does. The
  // unnamed map is the node configuration, which has no effect here.
  return core::make_node_factory(std::move(meta), [node](core::ValueMap) -> core::NodeResult { return node; });
}

}  // namespace quorvel::zantoria::crud
