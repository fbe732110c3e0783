#include "core/nodes/control_flow/merge_node.hpp"

#include <utility>

#include "core/nodes/control_flow/control_flow_support.hpp"

namespace quorvel::core::nodes {
namespace merge_node_detail {

using namespace control_flow_detail;

constexpr std::string_view kType = "MergeNode";

std::vector<ParamRow> output_rows() {
  return {{"merged", ParamType::Kind::Object, "Object containing all non-null inputs", false}};
}

class MergeNode final : public SyncParamListNode {
 public:
  MergeNode() : SyncParamListNode({}, instance_params(output_rows())) {}

  std::string_view type_name() const override { return kType; }

  Result<ValueMap, NodeError> execute_now(ValueMap inputs, const ExecutionContext&) const override {
    ValueMap merged;
    for (auto& [key, value] : inputs) {
      if (!value.is_null()) merged.insert(key, std::move(value));
    }
    ValueMap out;
    out.insert("merged", Value(std::move(merged)));
    return out;
  }
};

}  // namespace merge_node_detail

std::unique_ptr<NodeFactory> make_merge_node_factory() {
  using namespace merge_node_detail;
  return make_node_factory(
      builtin_metadata(kCategory, kType, "Combines inputs from multiple sources into a single object", {},
                       metadata_params(output_rows()), {"control_flow", "merge", "combine"}),
      [](ValueMap) -> NodeResult { return std::shared_ptr<const Node>(std::make_shared<MergeNode>()); });
}

}  // namespace quorvel::core::nodes
