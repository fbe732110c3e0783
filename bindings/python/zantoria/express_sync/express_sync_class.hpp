// ZantoriaExpressSync: the blocking express object and the call frames its
// methods share.
//
// The Python object keeps no runtime. One poisonable lock `inner` admits
// one operation at a time. A data method is a row of the one typed
// parameter list (express/express_params.hpp), run by sync_method in
// express_sync_methods.cpp, which comes down to
//
//   if (!begin_call(call, kCreate, self, args, nargs, kwnames, a)) return nullptr;
//   return express_sync_call(call, here, [&](ZantoriaExpress& ex) { return run(ex, a); },
//                            record_to_dict, raise_as("create"));
//
// express_sync_call reads the caller's clearance and bypass authority,
// releases the interpreter lock, then takes `inner` (so no thread ever
// waits for `inner` holding the interpreter lock). Then either `here`
// answers (the operation run to its end on the calling thread, a SQLite
// connection leased there: express_sync::statements_run_here), or the
// operation runs through the database objects' call frame under
// database_calls_here (runtime_call.hpp): on the calling thread's own
// loop, PostgreSQL's and MariaDB's statements sent from there without
// blocking, SQLite's run there; a Ctrl-C ends the wait as there. An error
// is mapped while `inner` is still held: `raise_error` runs with the
// interpreter lock taken for that moment only. Then `inner` is unlocked,
// the interpreter lock taken back, and the result converted. A poisoned
// `inner` runs nothing and raises RuntimeError "lock poisoned: poisoned
// lock: another task failed inside".
//
// Table creation, transactions and close go the same way (ThroughTheLoop);
// the object is connected on the durable stores' process runtime, where
// its pool watchers then run. sync_call is the frame for work that needs
// no loop (registration's own step, the raw blocking statement).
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
#include "zantoria/express/express.hpp"
#include "zantoria/express_sync/transaction_ledger.hpp"
#include "zantoria/poison_lock.hpp"
#include "zantoria/error/zantoria_error.hpp"
#include "zantoria/express_sync/caller_context.hpp"
#include "zantoria/runtime_call.hpp"

namespace quorvel::python {

// The framework object behind its lock; never moved once made. `ledger`
// lists the transactions it began, which close() rolls back when still open.
struct ExpressSyncInner {
  PoisonLock lock;
  std::shared_ptr<::quorvel::zantoria::ZantoriaExpress> express;
  std::shared_ptr<::quorvel::zantoria::express_sync::TransactionLedger> ledger =
      std::make_shared<::quorvel::zantoria::express_sync::TransactionLedger>();
};

// `runtime` is the durable stores' process runtime the object connected on,
// where its pools' watchers run; its calls never go through it.
struct ExpressSyncState {
  GuardedRuntime runtime;
  std::unique_ptr<ExpressSyncInner> inner;
};

struct ZantoriaExpressSyncClass : LeakedAfterFork {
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
    -> std::optional<std::invoke_result_t<Run&, ::quorvel::zantoria::ZantoriaExpress&>> {
  using Out = std::invoke_result_t<Run&, ::quorvel::zantoria::ZantoriaExpress&>;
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
      out.emplace(run(*inner.express));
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

// No form run to its end on the calling thread: the operation always goes
// through the call frame.
struct ThroughTheLoop {};

// The express operation under `inner` as described above, with the
// interpreter lock released while it runs. Its Result as it came, or
// nullopt with the Python error set (poisoned, interrupted, or the error
// mapped by `raise_error`). `here(express)` gives std::optional<Result>:
// nullopt when that form does not apply now; it must leave the
// arguments `make` moves alone then.
template <class Here, class Make, class Raise>
auto run_express_sync(ExpressSyncInner& inner, Here here, Make make, Raise raise_error)
    -> std::optional<typename decltype(make(std::declval<::quorvel::zantoria::ZantoriaExpress&>()))::value_type> {
  using Out = typename decltype(make(std::declval<::quorvel::zantoria::ZantoriaExpress&>()))::value_type;
  const auto caller = ::quorvel::zantoria::express_sync::CallerContext::capture();
  std::optional<Out> out;
  bool poisoned = false;
  {
    WaitGilRelease released;
    PoisonLock::Hold hold(inner.lock);
    if (hold.poisoned()) {
      poisoned = true;
    } else {
      const std::shared_ptr<::quorvel::zantoria::ZantoriaExpress> express = inner.express;
      if constexpr (!std::is_same_v<Here, ThroughTheLoop>) {
        ::quorvel::zantoria::express_sync::CallerContextScope scope(caller);
        if (auto ran = here(*express)) out.emplace(std::move(*ran));
      }
      if (out) {
        if (!*out) {
          frame::GilAcquire gil;
          raise_error(out->error());
        }
      } else {
        frame::GilAcquire gil;
        try {
          out = run_with_policy_as(database_calls_here(), express, caller, std::move(make));
        } catch (const frame::PythonErrorSet&) {
          // Interrupted: the handler's exception is set; the operation
          // finishes by itself, holding the express object.
        }
        if (out && !*out) raise_error(out->error());
      }
    }
  }
  if (poisoned) {
    raise_lock_poisoned();
    return std::nullopt;
  }
  if (!out || !*out) return std::nullopt;
  return out;
}

// run_express_sync on the call's object, then `convert(value)` (`convert()`
// for void).
template <std::size_t N, class Here, class Make, class Convert, class Raise>
PyObject* express_sync_call(frame::MethodCall<PyZantoriaExpressSync, N>& call, Here here, Make make, Convert convert,
                            Raise raise_error) {
  auto out = run_express_sync(*call.value().inner, std::move(here), std::move(make), std::move(raise_error));
  if (!out) return nullptr;
  if constexpr (std::is_void_v<typename std::decay_t<decltype(*out)>::value_type>) {
    return convert();
  } else {
    return convert(std::move(**out));
  }
}

}  // namespace quorvel::python
