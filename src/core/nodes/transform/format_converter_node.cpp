#include <string>
#include <string_view>
#include <utility>

#include "core/nodes/node_support.hpp"
#include "core/nodes/transform/path_mapping_nodes.hpp"
#include "core/nodes/transform/pure_node.hpp"
#include "core/value/json.hpp"

namespace quorvel::core::nodes {
namespace format_converter_node_detail {

Result<ValueMap, NodeError> execute_format_converter(ValueMap& inputs) {
  QV_TRY_ASSIGN(const Value* data, require_input(inputs, "data"));
  QV_TRY_ASSIGN(std::string_view operation, require_string(inputs, "operation"));
  if (operation == "serialize") {
    // The codec's writer cannot fail on any Value: non-finite floats become
    // null and bytes Base64, so there is no "serialization failed" path.
    std::string text;
    text.reserve(128);
    json::write(text, *data);
    return result_of(Value(text));
  }
  if (operation == "deserialize") {
    const SharedText* text = data->as_string();
    if (text == nullptr) return Err(invalid_type("data", "string (JSON)", *data));
    // The reader bounds nesting, so a deeply nested text fails here instead
    // of exhausting the stack.
    Result<Value, json::Error> parsed = json::read(text->view());
    if (!parsed) return Err(NodeError::execution_failed("deserialization failed: " + parsed.error().to_string()));
    return result_of(std::move(parsed).value());
  }
  return Err(unknown_operation("one of: serialize, deserialize", operation));
}

}  // namespace format_converter_node_detail

std::unique_ptr<NodeFactory> make_format_converter_node_factory() {
  PureNodeSpec spec;
  spec.type_name = "FormatConverterNode";
  spec.description = "Convert Value to/from JSON string";
  spec.tags = {"transform", "format", "json"};
  spec.inputs = {
      param("data", ParamType::Kind::Any, true, "The data to convert"),
      param("operation", ParamType::Kind::String, true, "\"serialize\" or \"deserialize\""),
  };
  spec.outputs = {param("result", ParamType::Kind::Any, false, "The converted data")};
  spec.cpu_heavy = true;
  return make_pure_transform_factory(std::move(spec), &format_converter_node_detail::execute_format_converter);
}

}  // namespace quorvel::core::nodes
