// The ZantoriaExpress object and the one call frame its blocking methods
// share.
//
// A method is its signature row, the prologue of frame/method_call.hpp
// (parse, shared borrow, then each argument extracted into an owned value),
// and one express_call:
//
//   frame::MethodCall<PyZantoriaExpress, 2> call;
//   if (!call.begin(kCreateSig, self, args, nargs, kwnames)) return nullptr;
//   std::string_view model;
//   core::ValueMap data;
//   if (!frame::arg_str(call[0], "model_name", model) || !dict_to_record(call[1], "data", data)) return nullptr;
//   return express_call(call, "create",
//                       [m = std::string(model), d = std::move(data)](ZantoriaExpress& ex) mutable {
//                         return ex.create(std::move(m), std::move(d));
//                       },
//                       record_to_dict);
//
// express_call then reads the calling thread's reservoir binding, caller
// clearance and tenant-bypass authority, takes a reference to the object's
// runtime, releases the interpreter lock and runs the operation through
// the async bridge (a plain thread waits while the runtime runs it, a
// runtime worker blocks in place, a callback thread keeps serving its
// pool, a thread inside a current-thread runtime waits on a side thread).
// The captured values are installed around the operation's first step on
// whichever runtime thread takes it, so the framework never reads a pooled
// worker's own. With the lock back, the result is converted, or the error
// raised through zantoria_err_to_py with the method's name. The borrow is
// the caller's `call`, released when it goes, on every path.
//
// `make` must give an operation that owns its arguments: on the main thread
// a Ctrl-C ends the wait and leaves the operation to finish on the runtime,
// holding the express object until it does.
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
#include "bridge/blocking_call.hpp"
#include "common/result.hpp"
#include "core/value/value.hpp"
#include "frame/frame.hpp"
#include "frame/method_call.hpp"
#include "zantoria/error.hpp"
#include "zantoria/express/express.hpp"
#include "zantoria/express_args.hpp"
#include "zantoria/express_sync/blocking_bridge.hpp"
#include "zantoria/zantoria_error.hpp"

namespace quorvel::python {

// What a ZantoriaExpress instance holds. The runtime is declared first so
// that it is released last: the express object's pools and tasks go while
// their runtime still runs.
struct ExpressState {
  GuardedRuntime runtime;
  std::shared_ptr<::quorvel::zantoria::ZantoriaExpress> express;
};

struct ZantoriaExpressClass {
  using Value = ExpressState;
  static constexpr const char* kName = "ZantoriaExpress";
  static frame::ClassSpec spec();
};
using PyZantoriaExpress = frame::Class<ZantoriaExpressClass>;

namespace express_detail {

template <class T>
boost::asio::awaitable<T> in_caller_context(std::shared_ptr<::quorvel::zantoria::ZantoriaExpress> held,
                                            ::quorvel::zantoria::express_sync::CallerContext caller,
                                            boost::asio::awaitable<T> op) {
  auto started = ::quorvel::zantoria::express_sync::await_with_context(std::move(caller), std::move(op));
  T out = co_await std::move(started);
  held.reset();  // before the waiting thread wakes, so the handle is unshared again
  co_return out;
}

}  // namespace express_detail

// The operation `make(*express)` run to completion on `runtime` as
// described above, under `caller` (the context captured where the call was
// made); its Result as it came, or nullopt (Python error set) when it could
// not run.
template <class Make>
auto run_express_as(const std::shared_ptr<AsyncRuntime>& runtime,
                    const std::shared_ptr<::quorvel::zantoria::ZantoriaExpress>& express,
                    ::quorvel::zantoria::express_sync::CallerContext caller, Make make)
    -> std::optional<typename decltype(make(*express))::value_type> {
  if (!runtime) throw frame::CallError("GuardedRuntime dereferenced after its Drop took the runtime");
  auto op = make(*express);
  auto framed = express_detail::in_caller_context(express, std::move(caller), std::move(op));
  auto out = wait_released(*runtime, std::move(framed), OnInterrupt{{}, true});
  return out;
}

// run_express_as under the calling thread's own context.
template <class Make>
auto run_express(ExpressState& state, Make make)
    -> std::optional<typename decltype(make(*state.express))::value_type> {
  return run_express_as(state.runtime.handle(), state.express,
                        ::quorvel::zantoria::express_sync::CallerContext::capture(), std::move(make));
}

// run_express, then `convert(value)` (`convert()` for void) or the error
// raised by zantoria_err_to_py under the method's name `op`.
template <class Py, std::size_t N, class Borrow, class Make, class Convert>
PyObject* express_call(frame::MethodCall<Py, N, Borrow>& call, const char* op, Make make, Convert convert) {
  auto outcome = run_express(call.value(), std::move(make));
  return outcome_to_py(std::move(outcome), std::move(convert), [op](const ::quorvel::zantoria::ZantoriaError& error) {
    zantoria_err_to_py(op, error);
  });
}

}  // namespace quorvel::python
