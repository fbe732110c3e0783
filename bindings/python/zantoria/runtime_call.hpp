// The one call frame of the database objects that own a runtime (the
// express object, the database object): a core operation run to completion
// on the object's runtime with the interpreter lock released.
//
// call_on_runtime reads the calling thread's reservoir binding, caller
// clearance and tenant-bypass authority, takes a reference to the object's
// runtime, releases the interpreter lock and runs the operation through
// bridge::call under database_calls (a plain thread waits while the
// runtime runs it, a runtime worker blocks in place, a callback thread
// keeps serving its pool, a thread inside a current-thread runtime waits on
// a side thread).
// The captured values are installed around the operation's first step on
// whichever runtime thread takes it, so the framework never reads a pooled
// worker's own. With the lock back, the result is converted, or the error
// raised through zantoria_err_to_py with the method's name.
//
// `make` must give an operation that owns its arguments: on the main thread
// a Ctrl-C ends the wait and leaves the operation to finish on the runtime,
// holding the core object until it does.
//
// Everything here needs the interpreter lock; nullptr / nullopt means a
// Python exception is set.
#pragma once

#include <Python.h>

#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "bridge/async_runtime.hpp"
#include "bridge/call.hpp"
#include "common/result.hpp"
#include "frame/frame.hpp"
#include "zantoria/error/error.hpp"
#include "zantoria/express_sync/blocking_bridge.hpp"
#include "zantoria/error/zantoria_error.hpp"

namespace quorvel::python {

// The policy of every database object that owns a runtime (the express
// object, the database object and what is built over them: migrations,
// schema cache, pool monitor, the provenance store): its operations run on
// that runtime, where its pools live; on Ctrl-C the wait ends and the
// operation, owning its arguments and holding the object, finishes there.
inline bridge::Policy database_calls(AsyncRuntime& runtime) {
  return {bridge::on(runtime), bridge::Interrupted::leave};
}

namespace runtime_call_detail {

template <class Held, class T>
boost::asio::awaitable<T> holding(std::shared_ptr<Held> held, boost::asio::awaitable<T> op) {
  T out = co_await std::move(op);
  held.reset();  // before the waiting thread wakes, so the handle is unshared again
  co_return out;
}

// Starts the operation with `caller` installed around its first step, on
// the runtime thread that takes it.
struct InCallerContext {
  ::quorvel::zantoria::express_sync::CallerContext caller;

  template <class Launch>
  void operator()(Launch&& launch) const {
    ::quorvel::zantoria::express_sync::CallerContextScope scope(caller);
    launch();
  }
};

}  // namespace runtime_call_detail

// The operation `make(*held)` run to completion on `runtime` as described
// above, under `caller` (captured on the thread that made the call, which
// need not be this one); its Result as it came, or nullopt (Python error
// set) when it could not run.
template <class Held, class Make>
auto run_on_runtime_as(const GuardedRuntime& runtime, const std::shared_ptr<Held>& held,
                       ::quorvel::zantoria::express_sync::CallerContext caller, Make make)
    -> std::optional<typename decltype(make(*held))::value_type> {
  std::shared_ptr<AsyncRuntime> rt = runtime.handle();
  if (!rt) throw frame::CallError("GuardedRuntime dereferenced after its Drop took the runtime");
  auto op = make(*held);
  auto framed = runtime_call_detail::holding(held, std::move(op));
  return bridge::call(database_calls(*rt), std::move(framed), {},
                      runtime_call_detail::InCallerContext{std::move(caller)});
}

// run_on_runtime_as under the calling thread's own context.
template <class Held, class Make>
auto run_on_runtime(const GuardedRuntime& runtime, const std::shared_ptr<Held>& held, Make make)
    -> std::optional<typename decltype(make(*held))::value_type> {
  return run_on_runtime_as(runtime, held, ::quorvel::zantoria::express_sync::CallerContext::capture(),
                           std::move(make));
}

// run_on_runtime, then `convert(value)` (`convert()` for void) or the error
// raised by zantoria_err_to_py under the method's name `op`.
template <class Held, class Make, class Convert>
PyObject* call_on_runtime(const GuardedRuntime& runtime, const std::shared_ptr<Held>& held, const char* op, Make make,
                          Convert convert) {
  auto outcome = run_on_runtime(runtime, held, std::move(make));
  return outcome_to_py(std::move(outcome), std::move(convert), [op](const ::quorvel::zantoria::ZantoriaError& error) {
    zantoria_err_to_py(op, error);
  });
}

// `held.close()` as an operation of the call frame: closing reports
// nothing, so it never fails; later calls reach the closed pools and report
// what they report.
template <class Held>
boost::asio::awaitable<Result<void, ::quorvel::zantoria::ZantoriaError>> close_quietly(Held& held) {
  co_await held.close();
  co_return Result<void, ::quorvel::zantoria::ZantoriaError>{};
}

}  // namespace quorvel::python
