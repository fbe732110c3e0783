#include "core/nodes/control_flow/parallel_node.hpp"

#include <utility>

#include "core/nodes/control_flow/control_flow_support.hpp"

namespace quorvel::core::nodes {
namespace parallel_node_detail {

using namespace control_flow_detail;

constexpr std::string_view kType = "ParallelNode";

std::vector<ParamRow> input_rows() {
  return {{"data", ParamType::Kind::Any, "Data to fork to all branches", true}};
}

std::vector<ParamRow> output_rows() {
  return {{"results", ParamType::Kind::Object,
           "Keys are branch names, values are copies of data", false}};
}

class ParallelNode final : public SyncParamListNode {
 public:
  explicit ParallelNode(std::vector<SharedText> branches)
      : SyncParamListNode(instance_params(input_rows()), instance_params(output_rows())), branches_(std::move(branches)) {}

  std::string_view type_name() const override { return kType; }

  Result<ValueMap, NodeError> execute_now(ValueMap inputs, const ExecutionContext&) const override {
    return fork(std::move(inputs));
  }

 private:
  Result<ValueMap, NodeError> fork(ValueMap inputs) const {
    const Value* data = inputs.get("data");
    if (data == nullptr) return Err(NodeError::missing_input("data"));
    ValueMap results;
    for (const SharedText& name : branches_) results.insert(name, *data);  // a repeated name keeps one entry
    ValueMap out;
    out.insert("results", Value(std::move(results)));
    return out;
  }

  std::vector<SharedText> branches_;
};

NodeResult create(const std::vector<SharedText>& default_branches, ValueMap config) {
  const Value* configured = config.get("branches");
  if (configured == nullptr) return std::shared_ptr<const Node>(std::make_shared<ParallelNode>(default_branches));
  const Array* array = configured->as_array();
  if (array == nullptr) return Err(NodeError::invalid_input("branches", "array", "non-array"));
  std::vector<SharedText> branches;
  branches.reserve(array->size());
  for (const Value& element : *array) {
    const SharedText* name = element.as_string();
    if (name == nullptr) {
      return Err(NodeError::invalid_input("branches", "array of strings", "array containing " + element.to_text()));
    }
    branches.push_back(*name);
  }
  return std::shared_ptr<const Node>(std::make_shared<ParallelNode>(std::move(branches)));
}

}  // namespace parallel_node_detail

std::unique_ptr<NodeFactory> make_parallel_node_factory() {
  using namespace parallel_node_detail;
  return make_node_factory(
      builtin_metadata(kCategory, kType, "Forks input data to multiple named branches", metadata_params(input_rows()),
                       metadata_params(output_rows()), {"control_flow", "parallel", "fork"}),
      [default_branches = std::vector<SharedText>{}](ValueMap config) {
        return create(default_branches, std::move(config));
      });
}

}  // namespace quorvel::core::nodes
