#include "core/nodes/control_flow/error_handler_node.hpp"

#include <utility>

#include "core/nodes/control_flow/control_flow_support.hpp"

namespace quorvel::core::nodes {
namespace error_handler_node_detail {

using namespace control_flow_detail;

constexpr std::string_view kType = "ErrorHandlerNode";

std::vector<ParamRow> input_rows() {
  return {
      {"data", ParamType::Kind::Any, "Primary data input", false},
      {"fallback_value", ParamType::Kind::Any, "Fallback value when data is missing", false},
  };
}

std::vector<ParamRow> output_rows() {
  return {
      {"result", ParamType::Kind::Any, "Forwarded data or fallback value", false},
      {"error", ParamType::Kind::Any, "Null if no error, string description if error", false},
  };
}

class ErrorHandlerNode final : public SyncParamListNode {
 public:
  ErrorHandlerNode() : SyncParamListNode(instance_params(input_rows()), instance_params(output_rows())) {}

  std::string_view type_name() const override { return kType; }

  Result<ValueMap, NodeError> execute_now(ValueMap inputs, const ExecutionContext&) const override {
    Value* data = inputs.get("data");
    Value result = data != nullptr && !data->is_null() ? std::move(*data) : take_or_null(inputs, "fallback_value");
    ValueMap out;
    out.insert("result", std::move(result));
    out.insert("error", Value());
    return out;
  }
};

}  // namespace error_handler_node_detail

std::unique_ptr<NodeFactory> make_error_handler_node_factory() {
  using namespace error_handler_node_detail;
  return make_node_factory(
      builtin_metadata(kCategory, kType, "Try/catch wrapper with fallback mechanism", metadata_params(input_rows()),
                       metadata_params(output_rows()), {"control_flow", "error_handling", "fallback"}),
      [](ValueMap) -> NodeResult { return std::shared_ptr<const Node>(std::make_shared<ErrorHandlerNode>()); });
}

}  // namespace quorvel::core::nodes
