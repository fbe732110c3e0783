#include "core/nodes/control_flow/loop_node.hpp"

#include <cstdint>
#include <utility>

#include "core/nodes/control_flow/control_flow_support.hpp"

namespace quorvel::core::nodes {
namespace loop_node_detail {

using namespace control_flow_detail;

constexpr std::string_view kType = "LoopNode";
constexpr std::int64_t kDefaultLimit = 100;

std::vector<ParamRow> input_rows() {
  return {
      {"items", ParamType::array(ParamType::Kind::Any), "The array to iterate over", true},
      {"max_iterations", ParamType::Kind::Integer, "Maximum number of iterations", false, false, Value(kDefaultLimit)},
  };
}

std::vector<ParamRow> output_rows() {
  return {
      {"results", ParamType::array(ParamType::Kind::Any), "Accumulated items from the loop", false},
      {"count", ParamType::Kind::Integer, "Number of iterations performed", false},
  };
}

class LoopNode final : public SyncParamListNode {
 public:
  LoopNode() : SyncParamListNode(instance_params(input_rows()), instance_params(output_rows())) {}

  std::string_view type_name() const override { return kType; }

  Result<ValueMap, NodeError> execute_now(ValueMap inputs, const ExecutionContext&) const override {
    return iterate(std::move(inputs));
  }

 private:
  static Result<ValueMap, NodeError> iterate(ValueMap inputs) {
    Value* items = inputs.get("items");
    if (items == nullptr) return Err(NodeError::missing_input("items"));
    Array* array = items->as_array();
    if (array == nullptr) return Err(NodeError::invalid_input("items", "array", items->to_text()));
    std::int64_t limit = kDefaultLimit;
    if (const Value* m = inputs.get("max_iterations"); m != nullptr && m->as_integer() != nullptr) {
      limit = *m->as_integer();
    }
    std::size_t take = array->size();
    if (limit >= 0 && static_cast<std::uint64_t>(limit) < take) take = static_cast<std::size_t>(limit);
    array->resize(take);
    const auto count = static_cast<std::int64_t>(take);
    ValueMap out;
    out.insert("results", Value(std::move(*array)));
    out.insert("count", Value(count));
    return out;
  }
};

}  // namespace loop_node_detail

std::unique_ptr<NodeFactory> make_loop_node_factory() {
  using namespace loop_node_detail;
  return make_node_factory(
      builtin_metadata(kCategory, kType, "Iterates over items in an array", metadata_params(input_rows()),
                       metadata_params(output_rows()), {"control_flow", "loop", "iteration"}),
      [](ValueMap) -> NodeResult { return std::shared_ptr<const Node>(std::make_shared<LoopNode>()); });
}

}  // namespace quorvel::core::nodes
