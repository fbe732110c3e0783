// Transform nodes over structured values: JSONTransformNode (the value at a
// dot path), DataMapperNode (a new object from values at several paths),
// SchemaValidatorNode (a small type schema, every problem reported) and
// FormatConverterNode (a value to JSON text and back).
#pragma once

#include <memory>
#include <string_view>

#include "core/node/node.hpp"
#include "core/value/value.hpp"

namespace quorvel::core::nodes {

std::unique_ptr<NodeFactory> make_json_transform_node_factory();
std::unique_ptr<NodeFactory> make_data_mapper_node_factory();
std::unique_ptr<NodeFactory> make_schema_validator_node_factory();
std::unique_ptr<NodeFactory> make_format_converter_node_factory();

// The value that a dot-separated path addresses inside `root`, or nullptr when
// it addresses nothing. The empty path addresses the root; every full stop
// separates segments (so "a..b" has an empty middle segment). An array
// segment is an unsigned decimal position with an optional leading '+'.
const Value* value_at_path(const Value& root, std::string_view path) noexcept;

}  // namespace quorvel::core::nodes
