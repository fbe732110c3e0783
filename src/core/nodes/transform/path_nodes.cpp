// value_at_path, JSONTransformNode and DataMapperNode.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/nodes/node_support.hpp"
#include "core/nodes/transform/path_mapping_nodes.hpp"
#include "core/nodes/transform/pure_node.hpp"

namespace quorvel::core::nodes {
namespace path_nodes_detail {

// An array position: an optional single '+', then one or more ASCII digits
// (leading zeros allowed), below 2^64.
std::optional<std::uint64_t> parse_position(std::string_view segment) noexcept {
  // Only one sign is dropped: "+7" reads as 7, "++7" fails at the second sign in the loop, and a
  // lone "+" is empty by the next check.
  if (!segment.empty() && segment.front() == '+') segment.remove_prefix(1);
  if (segment.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : segment) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying. With n = 1844674407370955161, a digit of 5 passes and
    // gives exactly UINT64_MAX, while a digit of 6 lowers the limit to 1844674407370955160 and is
    // refused.
    if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

const Value* step_into(const Value& current, std::string_view segment) noexcept {
  if (const Array* items = current.as_array()) {
    std::optional<std::uint64_t> i = parse_position(segment);
    // The bound is checked in 64 bits before the cast to size_t, so a huge position cannot be cut
    // down to a valid one.
    if (!i || *i >= items->size()) return nullptr;
    return &(*items)[static_cast<std::size_t>(*i)];
  }
  // Object keys are matched as text, so the segment "0" is a key here but a position in an array.
  // Values that are neither object nor array have nothing below them.
  if (const ValueMap* map = current.as_object()) return map->get(segment);
  return nullptr;
}

Result<ValueMap, NodeError> execute_json_transform(ValueMap& inputs) {
  QV_TRY_ASSIGN(const Value* data, require_input(inputs, "data"));
  QV_TRY_ASSIGN(std::string_view expression, require_string(inputs, "expression"));
  const Value* found = value_at_path(*data, expression);
  // A path that addresses nothing yields Null instead of an error, so the caller cannot tell it
  // from a Null stored at that path.
  return result_of(found ? *found : Value());
}

Result<ValueMap, NodeError> execute_data_mapper(ValueMap& inputs) {
  // `data` is declared an Object but not checked: other values simply
  // address nothing below the root.
  QV_TRY_ASSIGN(const Value* data, require_input(inputs, "data"));
  QV_TRY_ASSIGN(const ValueMap* mapping, require_object(inputs, "mapping"));
  ValueMap mapped;
  for (const auto& [source, target] : *mapping) {
    const SharedText* target_key = target.as_string();
    // Checked before the source is looked up, so a target that is not a string fails the whole
    // node even when its source path leads nowhere.
    if (target_key == nullptr) return Err(invalid_type("mapping", "string value for target path", target));
    const Value* v = value_at_path(*data, source.view());
    // Sources that are absent or Null leave no key in the output, so a consumer sees a missing
    // field and not a Null one.
    if (v == nullptr || v->is_null()) continue;
    // The target is one flat key: full stops in it do not nest.
    mapped.insert(*target_key, *v);
  }
  return result_of(Value(std::move(mapped)));
}

}  // namespace path_nodes_detail

// Returns a pointer into `root`, so it holds only while `root` lives unchanged. For "user.name"
// the first pass steps into "user", start moves to 5, and the last pass steps into "name".
const Value* value_at_path(const Value& root, std::string_view path) noexcept {
  if (path.empty()) return &root;
  const Value* current = &root;
  std::size_t start = 0;
  while (current != nullptr) {
    const std::size_t dot = path.find('.', start);
    const std::string_view segment = path.substr(start, dot == std::string_view::npos ? path.npos : dot - start);
    current = path_nodes_detail::step_into(*current, segment);
    if (dot == std::string_view::npos) break;
    // At most path.size(), even after a trailing full stop, so the next substr stays in range and
    // gives an empty last segment.
    start = dot + 1;
  }
  return current;
}

std::unique_ptr<NodeFactory> make_json_transform_node_factory() {
  PureNodeSpec spec;
  spec.type_name = "JSONTransformNode";
  spec.description = "Dot-notation path access on Value data";
  spec.tags = {"transform", "json", "path"};
  spec.inputs = {
      param("data", ParamType::Kind::Any, true, "The data to traverse"),
      param("expression", ParamType::Kind::String, true, "Dot-separated path (e.g., \"user.name\")"),
  };
  spec.outputs = {param("result", ParamType::Kind::Any, false, "The value at the given path")};
  return make_pure_transform_factory(std::move(spec), &path_nodes_detail::execute_json_transform);
}

std::unique_ptr<NodeFactory> make_data_mapper_node_factory() {
  PureNodeSpec spec;
  spec.type_name = "DataMapperNode";
  spec.description = "Map fields between objects using a mapping configuration";
  spec.tags = {"transform", "mapper", "mapping"};
  spec.inputs = {
      param("data", ParamType::Kind::Object, true, "The source data object"),
      param("mapping", ParamType::Kind::Object, true, "Maps source_path to target_path"),
  };
  spec.outputs = {param("result", ParamType::Kind::Object, false, "The mapped data")};
  return make_pure_transform_factory(std::move(spec), &path_nodes_detail::execute_data_mapper);
}

}  // namespace quorvel::core::nodes
