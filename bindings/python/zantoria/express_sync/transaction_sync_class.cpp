// ZantoriaTransactionSync: statements, commit, rollback and the context
// manager over one blocking transaction.
#include "zantoria/express_sync/transaction_sync_class.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "bridge/call.hpp"
#include "bridge/interpreter_exit.hpp"
#include "common/log.hpp"
#include "frame/method_call.hpp"
#include "zantoria/area_support.hpp"
#include "zantoria/express/express_args.hpp"
#include "zantoria/runtime_call.hpp"

namespace quorvel::python {
namespace {

using ::quorvel::zantoria::ZantoriaError;
using ::quorvel::zantoria::ZantoriaTransaction;
using ::quorvel::zantoria::express_sync::CallerContext;
using ::quorvel::zantoria::express_sync::TransactionCell;

constexpr const char* kFinished = ::quorvel::zantoria::ZantoriaErrorKinds::TransactionFinished::kText;

// What one operation left for the interpreter-lock side: a value, the
// RuntimeError text to raise, or a Python exception already set (a Ctrl-C
// during the wait).
template <class T>
struct Outcome {
  T value{};
  std::optional<std::string> error;
  bool raised = false;
};

// `body(slot)` with the interpreter lock released and the slot's lock held;
// a poisoned lock runs nothing. The lock is let go before the interpreter
// lock is taken back.
template <class T, class Body>
Outcome<T> locked(TransactionSyncSlot& slot, Body body) {
  Outcome<T> out;
  WaitGilRelease released;
  PoisonLock::Hold hold(slot.lock);
  if (hold.poisoned()) {
    out.error = std::string(kLockPoisoned) + kPoisonText;
  } else {
    body(slot, out);
  }
  return out;
}

// True when the outcome is an exception: the one set, or its RuntimeError.
template <class T>
bool raised(const Outcome<T>& out) {
  if (out.raised) return true;
  if (!out.error) return false;
  frame::raise(PyExc_RuntimeError, *out.error);
  return true;
}

TransactionSyncSlot& slot_of(PyObject* self) { return *PyZantoriaTransactionSync::of(self)->value.slot; }

// Inside `locked` (the interpreter lock released): `make(held)` run on the
// calling thread's loop, `held` kept alive until it ends, with the lock
// taken back for the call frame, which gives it up again for the wait.
// nullopt: a Python exception is set (a Ctrl-C ended the wait, the
// statement left to finish by itself; or no runtime to relay through).
template <class Held, class Make>
auto on_loop(const std::shared_ptr<Held>& held, Make make)
    -> std::optional<typename decltype(make(*held))::value_type> {
  frame::GilAcquire gil;
  try {
    return run_with_policy_as(database_calls_here(), held, CallerContext::capture(), std::move(make));
  } catch (const frame::PythonErrorSet&) {
    return std::nullopt;
  }
}

using Rows = std::vector<::quorvel::zantoria::TxRowMap>;
using Executed = std::variant<std::uint64_t, Rows>;

constexpr frame::Param kExecuteParams[] = {{"sql"}, {"params", false}};
constexpr frame::Signature kExecuteSig{"ZantoriaTransactionSync.execute_raw()", kExecuteParams, 2};

PyObject* tx_execute_raw(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyZantoriaTransactionSync, 2> call;
  if (!call.begin(kExecuteSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view sql_arg;
  if (!frame::arg_str(call[0], call.name(0), sql_arg)) return nullptr;
  std::optional<std::vector<core::Value>> params;
  if (frame::given(call[1])) {
    params.emplace();
    if (!zantoria_area::arg_params(call[1], call.name(1), *params)) return nullptr;
  }
  std::string sql(sql_arg);
  auto out = locked<Executed>(*call.value().slot, [&](TransactionSyncSlot& slot, Outcome<Executed>& o) {
    if (!slot.cell) {
      o.error = kFinished;
      return;
    }
    // Held for the statement, so a close of the express object takes the
    // transaction only once it is over.
    std::lock_guard cell_lock(slot.cell->mu);
    if (!slot.cell->tx) {
      o.error = kFinished;
      return;
    }
    auto fail = [&o](const ZantoriaError& e) { o.error = "transaction execute failed: " + e.to_string(); };
    if (!params) {
      auto n = on_loop(slot.cell, [&sql](TransactionCell& c) { return c.tx->execute_raw(sql); });
      if (!n) {
        o.raised = true;
      } else if (*n) {
        o.value = **n;
      } else {
        fail(n->error());
      }
    } else {
      auto rows = on_loop(slot.cell, [&](TransactionCell& c) { return c.tx->execute_raw_params(sql, *params); });
      if (!rows) {
        o.raised = true;
      } else if (*rows) {
        o.value = std::move(**rows);
      } else {
        fail(rows->error());
      }
    }
  });
  if (raised(out)) return nullptr;
  if (const auto* n = std::get_if<std::uint64_t>(&out.value)) return PyLong_FromUnsignedLongLong(*n);
  return records_to_list(std::get<Rows>(out.value));
}

// Ends the transaction by COMMIT or ROLLBACK; it is consumed either way.
// `quiet` discards a failure (the rollback of an exit with an exception).
// One ended under it (its express object closed) is finished: a commit
// that did not happen is never reported as done.
void finish(TransactionSyncSlot& slot, bool commit, bool quiet, Outcome<bool>& o) {
  std::shared_ptr<TransactionCell> cell = std::move(slot.cell);
  slot.cell.reset();
  if (!cell) return;
  std::shared_ptr<ZantoriaTransaction> tx;
  {
    std::lock_guard cell_lock(cell->mu);
    if (cell->tx) tx = std::make_shared<ZantoriaTransaction>(std::move(*cell->tx));
    cell->tx.reset();
  }
  if (!tx) {
    if (!quiet) o.error = kFinished;
    return;
  }
  o.value = true;
  auto done = on_loop(tx, [commit](ZantoriaTransaction& t) { return commit ? t.commit() : t.rollback(); });
  if (!done) {
    o.raised = true;
  } else if (!*done && !quiet) {
    o.error = std::string(commit ? "transaction commit failed: " : "transaction rollback failed: ") +
              done->error().to_string();
  }
}

PyObject* end_by_hand(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                      const frame::Signature& sig, bool commit) {
  frame::MethodCall<PyZantoriaTransactionSync> call;
  if (!call.begin(sig, self, args, nargs, kwnames)) return nullptr;
  auto out = locked<bool>(*call.value().slot, [commit](TransactionSyncSlot& slot, Outcome<bool>& o) {
    finish(slot, commit, false, o);
    if (!o.value && !o.error) o.error = kFinished;
  });
  if (raised(out)) return nullptr;
  return frame::none();
}

constexpr frame::Signature kCommitSig{"ZantoriaTransactionSync.commit()", {}, 0};
constexpr frame::Signature kRollbackSig{"ZantoriaTransactionSync.rollback()", {}, 0};

PyObject* tx_commit(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return end_by_hand(self, args, nargs, kwnames, kCommitSig, true);
}
PyObject* tx_rollback(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return end_by_hand(self, args, nargs, kwnames, kRollbackSig, false);
}

constexpr frame::Signature kEnterSig{"ZantoriaTransactionSync.__enter__()", {}, 0};

PyObject* tx_enter(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyZantoriaTransactionSync> call;
  if (!call.begin(kEnterSig, self, args, nargs, kwnames)) return nullptr;
  return frame::Ref::borrow(self).release();
}

constexpr frame::Param kExitParams[] = {{"exc_type", false}, {"_exc_val", false}, {"_exc_tb", false}};
constexpr frame::Signature kExitSig{"ZantoriaTransactionSync.__exit__()", kExitParams, 3};

PyObject* tx_exit(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyZantoriaTransactionSync, 3> call;
  if (!call.begin(kExitSig, self, args, nargs, kwnames)) return nullptr;
  const bool failed = frame::given(call[0]);
  auto out = locked<bool>(*call.value().slot, [failed](TransactionSyncSlot& slot, Outcome<bool>& o) {
    finish(slot, !failed, failed, o);
  });
  if (raised(out)) return nullptr;
  return frame::boolean(false);
}

// Finished: the slot is empty, or its lock poisoned.
std::optional<bool> finished(PyObject* self) {
  frame::SharedBorrow borrow;
  if (!borrow.take(PyZantoriaTransactionSync::of(self)->borrow)) return std::nullopt;
  TransactionSyncSlot& slot = slot_of(self);
  WaitGilRelease released;
  PoisonLock::Hold hold(slot.lock);
  if (hold.poisoned() || !slot.cell) return true;
  std::lock_guard cell_lock(slot.cell->mu);
  return !slot.cell->tx.has_value();
}

PyObject* tx_is_finished(PyObject* self) {
  auto done = finished(self);
  return done ? frame::boolean(*done) : nullptr;
}

PyObject* tx_repr(PyObject* self) {
  auto done = finished(self);
  if (!done) return nullptr;
  return frame::str(*done ? "ZantoriaTransactionSync(finished=True)" : "ZantoriaTransactionSync(finished=False)");
}

constexpr const char kExecuteDoc[] =
    "Run one statement inside the transaction.\n\nArgs:\n    sql: the statement; \"?\" placeholders are bound from "
    "params (on PostgreSQL rewritten to $1, $2, ...).\n    params: None, or a list of values (a tuple is "
    "refused).\n\nReturns:\n    int: the number of rows affected, when params is omitted or None;\n    list[dict]: one "
    "dict per result row when params is a list (empty for a statement without rows).";

PyMethodDef kMethods[] = {
    frame::method<&tx_execute_raw>("execute_raw", kExecuteSig, kExecuteDoc),
    frame::method<&tx_commit>("commit", kCommitSig, "Commit the transaction."),
    frame::method<&tx_rollback>("rollback", kRollbackSig, "Roll back the transaction."),
    frame::method<&tx_enter>("__enter__", kEnterSig, "Context manager entry: returns self."),
    frame::method<&tx_exit>("__exit__", kExitSig, "Context manager exit: commits on success, rolls back on exception."),
    frame::end_of_methods(),
};

PyGetSetDef kGetSets[] = {
    frame::getter<&tx_is_finished>("is_finished", "Whether the transaction has been committed or rolled back."),
    frame::end_of_getsets(),
};

PyType_Slot kSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&tx_repr>)},
    {0, nullptr},
};

}  // namespace

namespace {

void log_drop_failure(const char* route, const std::string& error) {
  ::quorvel::common::log::error(::quorvel::zantoria::kExpressSyncTarget,
                                std::string("ZantoriaTransactionSync drop rollback failed (") + route + "): " + error);
}

boost::asio::awaitable<void> rollback_detached(std::shared_ptr<ZantoriaTransaction> tx) {
  auto done = co_await tx->rollback();
  if (!done) log_drop_failure("current-thread", done.error().to_string());
}

// The rollback of a transaction let go while open; the interpreter lock is
// not held. Inside a drive (a Python callback of a call this thread runs)
// nothing may wait for it: it goes to the durable stores' runtime.
void roll_back_dropped(ZantoriaTransaction taken) {
  auto tx = std::make_shared<ZantoriaTransaction>(std::move(taken));
  const RuntimeFlavour flavour = current_runtime().flavour;
  if (flavour == RuntimeFlavour::CurrentThread) {
    ::quorvel::common::log::warn(::quorvel::zantoria::kExpressSyncTarget,
                                 "ZantoriaTransactionSync dropped inside a current-thread runtime — scheduling "
                                 "rollback asynchronously");
    auto rt = process_runtime(ProcessRuntime::Durable);
    // Without it the transaction's own release rolls the connection back.
    if (rt) boost::asio::co_spawn((*rt)->io(), rollback_detached(std::move(tx)), boost::asio::detached);
    return;
  }
  const char* route = flavour == RuntimeFlavour::MultiThread ? "multi-thread" : "owned runtime";
  try {
    auto done = bridge::call_unlocked(bridge::here(ProcessRuntime::Durable), tx->rollback());
    if (!done) {
      log_drop_failure(route, done.error());
    } else if (!*done) {
      log_drop_failure(route, done->error().to_string());
    }
  } catch (...) {
    // Never raised from a release: the transaction's own release still
    // rolls the connection back (or closes it).
  }
}

}  // namespace

TransactionSyncState::~TransactionSyncState() {
  if (!slot || !slot->cell) return;
  std::shared_ptr<TransactionCell> cell = std::move(slot->cell);
  auto release = [&cell] {
    std::optional<ZantoriaTransaction> tx;
    {
      std::lock_guard cell_lock(cell->mu);
      if (cell->tx) tx.emplace(std::move(*cell->tx));
      cell->tx.reset();
    }
    if (tx) roll_back_dropped(std::move(*tx));
  };
  // The rollback blocks on the database: other Python threads run meanwhile.
  if (PyGILState_Check() != 0) {
    WaitGilRelease released;
    release();
  } else {
    release();
  }
}

PyObject* new_transaction_sync(std::shared_ptr<TransactionCell> cell) {
  TransactionSyncState state;
  state.slot = std::make_unique<TransactionSyncSlot>();
  state.slot->cell = std::move(cell);
  return PyZantoriaTransactionSync::create(std::move(state));
}

frame::ClassSpec ZantoriaTransactionSyncClass::spec() {
  return {"builtins.ZantoriaTransactionSync",
          "Synchronous database transaction with context manager support.\n\n"
          "Unlike ZantoriaTransaction it needs no asynchronous runtime: every operation is a blocking call.\n\n"
          "    with express_sync.transaction() as tx:\n"
          "        tx.execute_raw(\"UPDATE users SET name = 'x'\")   # rows affected\n"
          "        tx.execute_raw(\"SELECT name FROM users WHERE id = ?\", [1])   # rows as dicts",
          kMethods, kGetSets, kSlots};
}

}  // namespace quorvel::python
