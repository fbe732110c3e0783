// The Zantoria object: one database URL, the connected core database object
// and the handle of the database runtime (ProcessRuntime::Database, shared by
// every database object), on which every database operation of the object,
// and of the objects handed out by it, runs. Released without close(), the
// core object's destructor stops the tasks it started there; the handle's
// release ends nothing.
//
// A blocking method is its signature row, the prologue of
// frame/method_call.hpp and one zantoria_call:
//
//   frame::MethodCall<PyZantoria> call;
//   if (!call.begin(kCloseSig, self, args, nargs, kwnames)) return nullptr;
//   return zantoria_call(call, "close", [](Zantoria& db) { return close_pools(db); },
//                        [] { return frame::none(); });
//
// zantoria_call runs the operation through the database objects' one call
// frame (runtime_call.hpp) on the database runtime; the borrow is the
// caller's `call`, held for the whole wait. Other classes that take a
// database object read its state through arg_zantoria, and objects that
// build a core database object of their own hand it to Python through
// wrap_zantoria.
//
// Everything here needs the interpreter lock; nullptr / nullopt means a
// Python exception is set.
#pragma once

#include <Python.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <utility>

#include "bridge/async_runtime.hpp"
#include "frame/frame.hpp"
#include "frame/method_call.hpp"
#include "zantoria/connection/zantoria.hpp"
#include "zantoria/runtime_call.hpp"
#include "zantoria/transaction/transaction_class.hpp"

namespace quorvel::python {

// What a Zantoria instance holds. `open` lists the transactions it, and the
// express objects made from it, handed out, for the close of either.
struct ZantoriaState {
  GuardedRuntime runtime;
  std::shared_ptr<::quorvel::zantoria::Zantoria> core;
  std::shared_ptr<OpenTransactions> open = std::make_shared<OpenTransactions>();
};

struct ZantoriaClass : LeakedAfterFork {
  using Value = ZantoriaState;
  static constexpr const char* kName = "Zantoria";
  static frame::ClassSpec spec();
};
using PyZantoria = frame::Class<ZantoriaClass>;

// The operation `make(core)` run on the database runtime with the lock
// released; its Result as it came, or nullopt (Python error set) when it
// could not run.
template <class Make>
auto run_zantoria(ZantoriaState& state, Make make)
    -> std::optional<typename decltype(make(*state.core))::value_type> {
  return run_on_runtime(state.runtime, state.core, std::move(make));
}

// run_zantoria, then `convert(value)` (`convert()` for void) or the error
// raised by zantoria_err_to_py under the method's name `op`.
template <class Py, std::size_t N, class Borrow, class Make, class Convert>
PyObject* zantoria_call(frame::MethodCall<Py, N, Borrow>& call, const char* op, Make make, Convert convert) {
  ZantoriaState& state = call.value();
  return call_on_runtime(state.runtime, state.core, op, std::move(make), std::move(convert));
}

// The argument `param` (every parameter named zantoria): only a Zantoria
// instance, held shared until `holder` goes. Anything else raises TypeError
// "'<type>' object is not an instance of 'Zantoria'" with the note "while
// processing '<param>'"; an exclusively held object "Already mutably
// borrowed".
ZantoriaState* arg_zantoria(PyObject* o, frame::SharedBorrow& holder, const char* param = "zantoria");

// A new Python Zantoria object over a connected core database object and
// the runtime its pools and background tasks run on.
PyObject* wrap_zantoria(std::shared_ptr<::quorvel::zantoria::Zantoria> core, GuardedRuntime runtime);

}  // namespace quorvel::python
