/*
 * Connects the coroutine and plain-call forms of node execution, and wraps a creation function as
 * a factory. A SyncNode's execute forwards to its own execute_now, while a node that leaves
 * execute_now alone answers it with an Internal error.
 */
#include "core/node/node.hpp"

#include <string>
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

Result<ValueMap, NodeError> Node::execute_now(ValueMap, const ExecutionContext&) const {
  return Err(NodeError::internal("node type " + std::string(type_name()) + " waits; it has no synchronous execution"));
}

boost::asio::awaitable<Result<ValueMap, NodeError>> SyncNode::execute(ValueMap inputs,
                                                                     const ExecutionContext& ctx) const {
  // The coroutine owns inputs but holds ctx by reference, and its body starts only when awaited,
  // so ctx must stay alive until the awaitable has finished.
  co_return execute_now(std::move(inputs), ctx);
}

std::unique_ptr<NodeFactory> make_node_factory(NodeMetadata metadata,
                                               std::function<NodeResult(ValueMap config)> create) {
  return std::make_unique<FunctionNodeFactory>(std::move(metadata), std::move(create));
}

}  // namespace quorvel::core
