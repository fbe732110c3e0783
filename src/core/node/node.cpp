#include "core/node/node.hpp"

#include <utility>

namespace quorvel::core {
namespace {

class FunctionNodeFactory final : public NodeFactory {
 public:
  FunctionNodeFactory(NodeMetadata metadata, std::function<NodeResult(ValueMap)> create)
      : metadata_(std::move(metadata)), create_(std::move(create)) {}

  NodeResult create(ValueMap config) const override { return create_(std::move(config)); }
  const NodeMetadata& metadata() const override { return metadata_; }

 private:
  NodeMetadata metadata_;
  std::function<NodeResult(ValueMap)> create_;
};

}  // namespace

std::unique_ptr<NodeFactory> make_node_factory(NodeMetadata metadata,
                                               std::function<NodeResult(ValueMap config)> create) {
  return std::make_unique<FunctionNodeFactory>(std::move(metadata), std::move(create));
}

}  // namespace quorvel::core
