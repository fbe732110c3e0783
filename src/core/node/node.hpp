// The two operation tables every node type implements: NodeFactory describes
// a node type and creates instances from a configuration; Node declares its
// parameters and executes.
//
// Thread safety: factories and nodes are used from several threads at once.
// One node instance serves every concurrent run of a built workflow, so
// `execute` is const and must not mutate shared state without synchronization.
// The nodes of one workflow level may run on different threads at once.
#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/result.hpp"
#include "core/node/node_error.hpp"
#include "core/node/param.hpp"
#include "core/value/value.hpp"

namespace quorvel::core {

class ExecutionContext;  // built by the runtime for each node execution
class NodeDispatcher;    // node_dispatcher.hpp

class Node {
 public:
  virtual ~Node() = default;

  // The node's type name.
  virtual std::string_view type_name() const = 0;
  // The declared inputs and outputs, owned by the node.
  virtual const std::vector<ParamDef>& input_params() const = 0;
  virtual const std::vector<ParamDef>& output_params() const = 0;
  // Runs the node on `inputs` and yields its outputs or a NodeError. `ctx`
  // outlives the operation; the operation may resume on any worker thread.
  virtual boost::asio::awaitable<Result<ValueMap, NodeError>> execute(ValueMap inputs,
                                                                     const ExecutionContext& ctx) const = 0;

  // False for a node that never waits: its whole execution is the plain call
  // execute_now, which the runtime then makes instead of awaiting execute.
  virtual bool suspends() const noexcept { return true; }
  // The outcome of execute, computed on the calling thread without
  // suspending. Only meaningful when suspends() is false; a node that
  // suspends answers with an Internal error.
  virtual Result<ValueMap, NodeError> execute_now(ValueMap inputs, const ExecutionContext& ctx) const;
  // For a node that suspends: the dispatcher its executions may be handed to
  // several at a time (node_dispatcher.hpp) instead of through execute, or
  // null. The runtime groups a level's executions by dispatcher. The
  // dispatcher must outlive the node.
  virtual const NodeDispatcher* dispatcher() const noexcept { return nullptr; }
  // True for a node kind whose work grows with its input (digests, sorts):
  // a level where such a step has a large input (heavy_step, node_step.hpp)
  // spreads over the runtime's workers at once. Any other level stays on one
  // thread unless a step of it proves slower than the level executor's grain.
  virtual bool cpu_heavy() const noexcept { return false; }
};

// The base of nodes that never wait: they implement execute_now, and execute
// is that call wrapped for callers that only know the coroutine form.
class SyncNode : public Node {
 public:
  bool suspends() const noexcept final { return false; }
  boost::asio::awaitable<Result<ValueMap, NodeError>> execute(ValueMap inputs,
                                                             const ExecutionContext& ctx) const final;
  Result<ValueMap, NodeError> execute_now(ValueMap inputs, const ExecutionContext& ctx) const override = 0;
};

using NodeResult = Result<std::shared_ptr<const Node>, NodeError>;

class NodeFactory {
 public:
  virtual ~NodeFactory() = default;

  // A new node instance configured by `config`, or the reason it cannot be
  // created (e.g. UnknownParameters, InvalidInput).
  virtual NodeResult create(ValueMap config) const = 0;
  // The node type's description; valid as long as the factory lives.
  virtual const NodeMetadata& metadata() const = 0;
};

// A factory from its metadata and a creation function, for node types whose
// factory holds nothing else. `create` must be safe to call concurrently.
std::unique_ptr<NodeFactory> make_node_factory(NodeMetadata metadata,
                                               std::function<NodeResult(ValueMap config)> create);

}  // namespace quorvel::core
