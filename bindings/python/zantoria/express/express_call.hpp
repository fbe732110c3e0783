// The ZantoriaExpress object and the one call frame its blocking methods
// share.
//
// A data method is a row of the express parameters (express_params.hpp)
// over one express operation (express_operations.hpp), run by
// express_method, itself a frame::MethodCall and one express_call:
//
//   express_entry<kCreate, &express_ops::create, &record_to_dict>(kCreateDoc)
//
// express_call runs the operation through the database objects' one call
// frame (runtime_call.hpp) on the database runtime. The borrow is
// the caller's `call`, released when it goes, on every path.
//
// Everything here needs the interpreter lock; nullptr / nullopt means a
// Python exception is set.
#pragma once

#include <Python.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "bridge/async_runtime.hpp"
#include "common/result.hpp"
#include "core/value/value.hpp"
#include "frame/frame.hpp"
#include "frame/method_call.hpp"
#include "zantoria/error/error.hpp"
#include "zantoria/express/express.hpp"
#include "zantoria/express/express_args.hpp"
#include "zantoria/express/express_params.hpp"
#include "zantoria/runtime_call.hpp"
#include "zantoria/transaction/transaction_class.hpp"

namespace quorvel::python {

// What a ZantoriaExpress instance holds: the database runtime's handle,
// which owns nothing (released without close(), the core database object's
// destructor stops the tasks it started there), and the express object.
// `open` lists the transactions it handed out, for its close (shared with
// the Zantoria it was made from, if any).
struct ExpressState {
  GuardedRuntime runtime;
  std::shared_ptr<::quorvel::zantoria::ZantoriaExpress> express;
  std::shared_ptr<OpenTransactions> open = std::make_shared<OpenTransactions>();
};

struct ZantoriaExpressClass : LeakedAfterFork {
  using Value = ExpressState;
  static constexpr const char* kName = "ZantoriaExpress";
  static frame::ClassSpec spec();
};
using PyZantoriaExpress = frame::Class<ZantoriaExpressClass>;

// An express object connected to `url` as connect_on_database_runtime
// connects; a refused connection raises "<label> connection failed: <text>".
std::optional<Connected<std::shared_ptr<::quorvel::zantoria::ZantoriaExpress>>> connect_express(std::string url,
                                                                                              bool auto_migrate,
                                                                                              const char* label);

// The operation `make(express)` run as call_on_runtime runs it; its
// Result as it came, or nullopt (Python error set) when it could not run.
template <class Make>
auto run_express(ExpressState& state, Make make)
    -> std::optional<typename decltype(make(*state.express))::value_type> {
  return run_on_runtime(state.runtime, state.express, std::move(make));
}

// run_express, then `convert(value)` (`convert()` for void) or the error
// raised by zantoria_err_to_py under the method's name `op`.
template <class Py, std::size_t N, class Borrow, class Make, class Convert>
PyObject* express_call(frame::MethodCall<Py, N, Borrow>& call, const char* op, Make make, Convert convert) {
  ExpressState& state = call.value();
  return call_on_runtime(state.runtime, state.express, op, std::move(make), std::move(convert));
}

// A data method: the arguments of `Row` (express_params.hpp), then
// `Run(express, args)` through express_call under the row's operation
// name, its value answered by `Convert`.
template <const ExpressRow& Row, auto Run, auto Convert>
PyObject* express_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyZantoriaExpress, kMaxArgs> call;
  CallArgs a;
  if (!begin_call(call, Row, self, args, nargs, kwnames, a)) return nullptr;
  return express_call(
      call, Row.op, [a = std::move(a)](::quorvel::zantoria::ZantoriaExpress& ex) mutable { return Run(ex, a); },
      Convert);
}

// Its entry of the class's method table, documented by `doc`.
template <const ExpressRow& Row, auto Run, auto Convert>
PyMethodDef express_entry(const char* doc) {
  return frame::method<&express_method<Row, Run, Convert>>(Row.name, Row.sig, doc);
}

}  // namespace quorvel::python
