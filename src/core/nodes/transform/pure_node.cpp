/*
 * Turns a plain function and a description into a factory of synchronous nodes. The factory's
 * metadata is built from the description, which then moves into one shared constant object. Each
 * node created holds that object and the function pointer, answers parameter queries from the
 * first and executes through the second.
 */
#include "core/nodes/transform/pure_node.hpp"

#include <utility>

#include "core/nodes/node_support.hpp"

namespace quorvel::core::nodes {
namespace pure_node_detail {

class PureNode final : public SyncNode {
 public:
  PureNode(std::shared_ptr<const PureNodeSpec> spec, PureNodeFn fn) : spec_(std::move(spec)), fn_(fn) {}

  // The view points into the shared description, which the node's own reference keeps alive.
  std::string_view type_name() const override { return spec_->type_name; }
  const std::vector<ParamDef>& input_params() const override { return spec_->inputs; }
  const std::vector<ParamDef>& output_params() const override { return spec_->outputs; }
  bool cpu_heavy() const noexcept override { return spec_->cpu_heavy; }

  Result<ValueMap, NodeError> execute_now(ValueMap inputs, const ExecutionContext&) const override {
    // Copy the function out first: the execution must not depend on the node
    // instance once it starts.
    PureNodeFn fn = fn_;
    return fn(inputs);
  }

 private:
  std::shared_ptr<const PureNodeSpec> spec_;
  PureNodeFn fn_;
};

}  // namespace pure_node_detail

std::unique_ptr<NodeFactory> make_pure_transform_factory(PureNodeSpec spec, PureNodeFn fn) {
  // Must run before the description is moved from below, since it reads the name, tags and
  // parameter lists.
  NodeMetadata metadata = builtin_metadata("transform", spec.type_name, spec.description,
                                           without_descriptions(spec.inputs), without_descriptions(spec.outputs),
                                           spec.tags);
  // Instances share one immutable copy of the parameter lists.
  auto shared = std::make_shared<const PureNodeSpec>(std::move(spec));
  return make_node_factory(std::move(metadata), [shared, fn](ValueMap) -> NodeResult {
    return std::shared_ptr<const Node>(std::make_shared<pure_node_detail::PureNode>(shared, fn));
  });
}

}  // namespace quorvel::core::nodes
