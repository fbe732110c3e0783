// The transform node group: JSONTransformNode, TextTransformNode,
// DataMapperNode, SchemaValidatorNode, FormatConverterNode,
// ArrayOperationsNode, StringOperationsNode, MathOperationsNode.
//
// Each is a pure function of its inputs: its configuration is ignored at
// creation and reaches it as inputs instead.
#pragma once

#include <string>

#include "common/result.hpp"
#include "core/node/node_registry.hpp"

namespace quorvel::core::nodes {

// Registers the eight types in the order above. Stops at the first name the
// registry refuses and returns it; the types after it are not registered.
Result<void, std::string> register_transform_nodes(NodeRegistry& registry);

}  // namespace quorvel::core::nodes
