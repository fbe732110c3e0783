// Nodes whose executions are carried out elsewhere (the Python calls of
// callback nodes run on an interpreter's threads), handed over several at a
// time: a level's executions of such nodes go to their dispatcher together,
// so the far side can run them in a row and answer for several at once,
// instead of one hand-off and one wake-up per node.
//
// Thread safety: a dispatcher is shared by every node that returns it and
// by every run; dispatch() may be called from any thread. A receiver is
// called from any thread, possibly before dispatch() returns.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "common/result.hpp"
#include "core/node/node_error.hpp"
#include "core/value/value.hpp"

namespace quorvel::core {

class ExecutionContext;
class Node;

// Where dispatched executions end.
class DispatchReceiver {
 public:
  virtual ~DispatchReceiver() = default;
  // The outcome of the call in `slot`. Exactly once per call, from any thread.
  virtual void deliver(std::size_t slot, Result<ValueMap, NodeError> outcome) noexcept = 0;
  // True once the waiting side gave up on `slot` (a time limit, a
  // cancellation): a call not started yet need not start; its delivery is
  // still owed and is dropped.
  virtual bool abandoned(std::size_t slot) const noexcept = 0;
};

// One execution to hand over. `node` and `ctx` are valid only during
// dispatch(): a call keeps what it needs of them.
struct DispatchCall {
  const Node* node = nullptr;
  ValueMap inputs;
  const ExecutionContext* ctx = nullptr;
  std::size_t slot = 0;
};

class NodeDispatcher {
 public:
  virtual ~NodeDispatcher() = default;
  // Starts every call, in order. Each ends with one receiver->deliver() for
  // its slot, including calls that cannot be started (with the reason).
  virtual void dispatch(std::vector<DispatchCall> calls, std::shared_ptr<DispatchReceiver> receiver) const = 0;
};

}  // namespace quorvel::core
