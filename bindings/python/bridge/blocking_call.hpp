// The waits on an object's own runtime that the database framework's
// bindings (bindings/python/zantoria/) and Runtime's execute still name
// directly, until they move onto bridge::call (call.hpp). Each is one case
// of it: the runtime `rt` is the object's, the calling thread waits as
// block_on.hpp's table of thread kinds says, with the interpreter lock
// released; on the main thread a signal handler that raises ends the wait as
// `on_interrupt` says (frame::PythonErrorSet thrown, the exception set).
//
// Every function needs the interpreter lock and gives it up only around the
// wait.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <utility>

#include "bridge/async_runtime.hpp"
#include "bridge/block_on.hpp"
#include "bridge/call.hpp"
#include "bridge/interpreter_exit.hpp"
#include "bridge/interrupt.hpp"

namespace quorvel::python {

// Runs `op` to completion on `rt`; an exception escaping `op` is rethrown
// here, with the lock held. `start` is how the operation is started
// (PlainStart in block_on.hpp).
template <class T, class Start = PlainStart>
T wait_released(AsyncRuntime& rt, boost::asio::awaitable<T> op, const OnInterrupt& on_interrupt = {},
                Start start = {}) {
  return bridge::call_detail::wait_on(rt, std::move(op), on_interrupt, false, std::move(start));
}

// wait_released for an operation that must run on `rt` itself even when
// called from a worker of another runtime (block_on_spawned, not in place):
// an engine whose tasks go on on its own runtime after the call returns.
// Runs no signal handlers.
template <class T>
T wait_released_spawned(AsyncRuntime& rt, boost::asio::awaitable<T> op) {
  WaitGilRelease release;
  return block_on_spawned(rt, std::move(op));
}

}  // namespace quorvel::python
