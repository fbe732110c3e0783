/*
 * Hands the input map back as the output, without looking at any value in it.
 */
#include "core/nodes/system/no_op_node.hpp"

#include <utility>

#include "core/nodes/system/system_support.hpp"

namespace quorvel::core::nodes {
namespace no_op_node_detail {

using namespace system_detail;

constexpr std::string_view kType = "NoOpNode";

// Declares `data` alone, but execute_now() does not consult this list: {data: 1, x: 2} comes out
// with both keys.
std::vector<ParamDef> inputs() {
  return {optional_param("data", ParamType::Kind::Any, std::nullopt, "Data to pass through unchanged")};
}
std::vector<ParamDef> outputs() {
  return {optional_param("data", ParamType::Kind::Any, std::nullopt, "The forwarded data")};
}

class NoOpNode final : public SyncParamListNode {
 public:
  NoOpNode() : SyncParamListNode(inputs(), outputs()) {}

  std::string_view type_name() const override { return kType; }

  Result<ValueMap, NodeError> execute_now(ValueMap in, const ExecutionContext&) const override {
    // A by-value parameter can be moved into the Result here without std::move. An empty map gives
    // an empty output, not an error.
    return in;
  }
};

}  // namespace no_op_node_detail

std::unique_ptr<NodeFactory> make_no_op_node_factory() {
  using namespace no_op_node_detail;
  return make_node_factory(builtin_metadata(kCategory, kType, "Pass-through node that forwards input data unchanged",
                                            inputs(), outputs(), {"system", "passthrough", "noop"}),
                           [](ValueMap) -> NodeResult { return std::shared_ptr<const Node>(std::make_shared<NoOpNode>()); });
}

}  // namespace quorvel::core::nodes
