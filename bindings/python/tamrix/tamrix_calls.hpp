// How the agent framework's objects wait: every object runs its work on the
// one process runtime of the area (ProcessRuntime::Tamrix), and each
// operation started there counts itself while it runs, so that tests can
// see that nothing is left behind once the callers are gone (an operation
// a Ctrl-C left finishes by itself).
//
// Thread safety: any thread, with or without the interpreter lock.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include <atomic>
#include <cstddef>
#include <exception>
#include <optional>
#include <utility>

#include "common/async/cancellation_token.hpp"
#include "common/async/on_strand.hpp"
#include "common/async/timeout.hpp"

#include "bridge/process_runtimes.hpp"
#include "frame/frame.hpp"
#include "tamrix/error/agent_error.hpp"

namespace quorvel::python::tamrix_area {

// Held by an operation for as long as it runs on the area's runtime.
class RowTask {
 public:
  RowTask() noexcept;
  ~RowTask();
  RowTask(const RowTask&) = delete;
  RowTask& operator=(const RowTask&) = delete;
};

// The operations running now.
std::size_t tasks_on_row() noexcept;

// `op` raced against `stop`: its outcome, or nullopt once `stop` was
// cancelled first, `op` then cancelled and ended before this completes.
// What `op` throws is rethrown as soon as it is known. A Ctrl-C policy of
// cancel hands `stop.cancel()` to bridge::call.
template <class T>
boost::asio::awaitable<std::optional<T>> unless_stopped(boost::asio::awaitable<T> op,
                                                        common::async::CancellationToken stop) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto outcome = co_await common::async::on_strand(common::async::caught(std::move(op)) || stop.cancelled());
  if (outcome.index() != 0) co_return std::nullopt;
  auto& done = std::get<0>(outcome);
  if (done.thrown) std::rethrow_exception(done.thrown);
  co_return std::move(*done.value);
}

// A failed component operation as Python sees it: RuntimeError with the
// fixed prefix naming the call ("memory store failed: ") and the error's
// text. Needs the interpreter lock.
template <const char* Prefix>
void raise_failed(const tamrix::AgentError& e) {
  frame::raise(PyExc_RuntimeError, Prefix + e.to_string());
}

}  // namespace quorvel::python::tamrix_area
