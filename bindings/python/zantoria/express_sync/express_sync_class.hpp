// ZantoriaExpressSync: the blocking express object and the one call frame
// its methods share.
//
// The Python object keeps no runtime: the framework's blocking express owns
// a current-thread runtime and drives it on the calling thread. One
// poisonable lock `inner` admits one operation at a time. Every method is
//
//   frame::MethodCall<PyZantoriaExpressSync, 2> call;
//   if (!call.begin(kCreateSig, self, args, nargs, kwnames)) return nullptr;
//   ... convert every argument into owned values ...
//   return sync_call(call, [&](ZantoriaExpressSync& s) { return s.create(...); },
//                    record_to_dict, raise_as("create"));
//
// sync_call reads the caller's clearance and bypass authority, releases the
// interpreter lock, then takes `inner` (so no thread ever waits for `inner`
// holding the interpreter lock), runs the operation, and maps an error while
// `inner` is still held: `raise_error` runs with the interpreter lock taken
// for that moment only. Then `inner` is unlocked, the interpreter lock taken
// back, and the result converted. A poisoned `inner` runs nothing and raises
// RuntimeError "lock poisoned: poisoned lock: another task failed inside".
//
// Everything here needs the interpreter lock; nullptr means a Python
// exception is set.
#pragma once

#include <Python.h>

#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "bridge/interpreter_exit.hpp"
#include "frame/frame.hpp"
#include "frame/method_call.hpp"
#include "zantoria/error/error.hpp"
#include "zantoria/express_sync/express_sync.hpp"
#include "zantoria/poison_lock.hpp"
#include "zantoria/error/zantoria_error.hpp"

namespace quorvel::python {

// The framework object behind its lock; never moved once made.
struct ExpressSyncInner {
  PoisonLock lock;
  ::quorvel::zantoria::ZantoriaExpressSync sync;
};

struct ExpressSyncState {
  std::unique_ptr<ExpressSyncInner> inner;
};

struct ZantoriaExpressSyncClass {
  using Value = ExpressSyncState;
  static constexpr const char* kName = "ZantoriaExpressSync";
  static frame::ClassSpec spec();
};
using PyZantoriaExpressSync = frame::Class<ZantoriaExpressSyncClass>;

// The error mapping of the data methods: zantoria_err_to_py under `op`.
struct RaiseAs {
  const char* op;
  void operator()(const ::quorvel::zantoria::ZantoriaError& error) const { zantoria_err_to_py(op, error); }
};
inline RaiseAs raise_as(const char* op) { return RaiseAs{op}; }

// Raises the poisoned-lock RuntimeError.
void raise_lock_poisoned();

// `run(sync)` under `inner` as described above, with the interpreter lock
// released. Its Result as it came, or nullopt with the Python error set
// (poisoned, or the error mapped by `raise_error`).
template <class Run, class Raise>
auto run_sync(ExpressSyncInner& inner, Run run, Raise raise_error)
    -> std::optional<std::invoke_result_t<Run&, ::quorvel::zantoria::ZantoriaExpressSync&>> {
  using Out = std::invoke_result_t<Run&, ::quorvel::zantoria::ZantoriaExpressSync&>;
  const auto caller = ::quorvel::zantoria::express_sync::CallerContext::capture();
  std::optional<Out> out;
  bool poisoned = false;
  {
    WaitGilRelease released;
    PoisonLock::Hold hold(inner.lock);
    if (hold.poisoned()) {
      poisoned = true;
    } else {
      ::quorvel::zantoria::express_sync::CallerContextScope scope(caller);
      out.emplace(run(inner.sync));
      if (!*out) {
        frame::GilAcquire gil;
        raise_error(out->error());
      }
    }
  }
  if (poisoned) {
    raise_lock_poisoned();
    return std::nullopt;
  }
  if (!*out) return std::nullopt;
  return out;
}

// run_sync on the call's object, then `convert(value)` (`convert()` for void).
template <std::size_t N, class Run, class Convert, class Raise>
PyObject* sync_call(frame::MethodCall<PyZantoriaExpressSync, N>& call, Run run, Convert convert, Raise raise_error) {
  auto out = run_sync(*call.value().inner, std::move(run), std::move(raise_error));
  if (!out) return nullptr;
  if constexpr (std::is_void_v<typename std::decay_t<decltype(*out)>::value_type>) {
    return convert();
  } else {
    return convert(std::move(**out));
  }
}

}  // namespace quorvel::python
