#include "core/nodes/transform/pure_node.hpp"

#include <utility>

#include "core/nodes/node_support.hpp"

namespace quorvel::core::nodes {
namespace {

class PureNode final : public Node {
 public:
  PureNode(std::shared_ptr<const PureNodeSpec> spec, PureNodeFn fn) : spec_(std::move(spec)), fn_(fn) {}

  std::string_view type_name() const override { return spec_->type_name; }
  const std::vector<ParamDef>& input_params() const override { return spec_->inputs; }
  const std::vector<ParamDef>& output_params() const override { return spec_->outputs; }

  boost::asio::awaitable<Result<ValueMap, NodeError>> execute(ValueMap inputs,
                                                             const ExecutionContext&) const override {
    // Copy the function out first: the execution must not depend on the node
    // instance once it starts.
    PureNodeFn fn = fn_;
    co_return fn(inputs);
  }

 private:
  std::shared_ptr<const PureNodeSpec> spec_;
  PureNodeFn fn_;
};

}  // namespace

std::unique_ptr<NodeFactory> make_pure_transform_factory(PureNodeSpec spec, PureNodeFn fn) {
  NodeMetadata metadata;
  metadata.type_name = spec.type_name;
  metadata.description = spec.description;
  metadata.category = "transform";
  metadata.inputs = without_descriptions(spec.inputs);
  metadata.outputs = without_descriptions(spec.outputs);
  metadata.version = "0.1.0";
  metadata.author = "Quorvel Authors";
  metadata.tags = spec.tags;
  // Instances share one immutable copy of the parameter lists.
  auto shared = std::make_shared<const PureNodeSpec>(std::move(spec));
  return make_node_factory(std::move(metadata), [shared, fn](ValueMap) -> NodeResult {
    return std::shared_ptr<const Node>(std::make_shared<PureNode>(shared, fn));
  });
}

}  // namespace quorvel::core::nodes
