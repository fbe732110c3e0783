#include "core/nodes/control_flow/conditional_node.hpp"

#include <utility>

#include "core/nodes/control_flow/control_flow_support.hpp"

namespace quorvel::core::nodes {
namespace conditional_node_detail {

using namespace control_flow_detail;

constexpr std::string_view kType = "ConditionalNode";

std::vector<ParamRow> input_rows() {
  return {
      {"condition", ParamType::Kind::Any, "The condition to evaluate for truthiness", true},
      {"if_value", ParamType::Kind::Any, "Value returned when condition is truthy", false},
      {"else_value", ParamType::Kind::Any, "Value returned when condition is falsy", false},
  };
}

std::vector<ParamRow> output_rows() {
  return {{"result", ParamType::Kind::Any, "The selected value based on the condition", false}};
}

class ConditionalNode final : public SyncParamListNode {
 public:
  ConditionalNode() : SyncParamListNode(instance_params(input_rows()), instance_params(output_rows())) {}

  std::string_view type_name() const override { return kType; }

  Result<ValueMap, NodeError> execute_now(ValueMap inputs, const ExecutionContext&) const override {
    return choose(std::move(inputs));
  }

 private:
  static Result<ValueMap, NodeError> choose(ValueMap inputs) {
    const Value* condition = inputs.get("condition");
    if (condition == nullptr) return Err(NodeError::missing_input("condition"));
    // No fallback to the other branch: a missing selected value gives null.
    return result_of(take_or_null(inputs, is_truthy(*condition) ? "if_value" : "else_value"));
  }
};

}  // namespace conditional_node_detail

bool is_truthy(const Value& value) noexcept {
  switch (value.kind()) {
    case ValueKind::Null: return false;
    case ValueKind::Bool: return *value.as_bool();
    case ValueKind::Integer: return *value.as_integer() != 0;
    case ValueKind::Float: return !(*value.as_float() == 0.0);  // NaN compares unequal, so it is truthy
    case ValueKind::String: return !value.as_string()->empty();
    case ValueKind::Bytes: return !value.as_bytes()->empty();
    case ValueKind::Array: return !value.as_array()->empty();
    case ValueKind::Object: return !value.as_object()->empty();
  }
  return false;
}

std::unique_ptr<NodeFactory> make_conditional_node_factory() {
  using namespace conditional_node_detail;
  return make_node_factory(
      builtin_metadata(kCategory, kType, "If/else branching based on truthiness", metadata_params(input_rows()),
                       metadata_params(output_rows()), {"control_flow", "conditional", "if_else"}),
      [](ValueMap) -> NodeResult { return std::shared_ptr<const Node>(std::make_shared<ConditionalNode>()); });
}

}  // namespace quorvel::core::nodes
