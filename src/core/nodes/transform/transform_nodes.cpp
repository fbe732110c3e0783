/*
 * Registers the transform node factories by walking a fixed table of maker functions, whose order
 * is the registration order.
 */
#include "core/nodes/transform/transform_nodes.hpp"

#include <memory>

#include "core/nodes/transform/math_array_nodes.hpp"
#include "core/nodes/transform/path_mapping_nodes.hpp"
#include "core/nodes/transform/text_nodes.hpp"

namespace quorvel::core::nodes {

Result<void, std::string> register_transform_nodes(NodeRegistry& registry) {
  using MakeFactory = std::unique_ptr<NodeFactory> (*)();
  static constexpr MakeFactory kOrder[] = {
      make_json_transform_node_factory,    make_text_transform_node_factory,   make_data_mapper_node_factory,
      make_schema_validator_node_factory,  make_format_converter_node_factory, make_array_operations_node_factory,
      make_string_operations_node_factory, make_math_operations_node_factory,
  };
  // Each factory is made only when its turn comes. QV_TRY returns on the first refusal, and the
  // types registered before it stay registered.
  for (MakeFactory make : kOrder) QV_TRY(registry.register_factory(make()));
  return {};
}

}  // namespace quorvel::core::nodes
