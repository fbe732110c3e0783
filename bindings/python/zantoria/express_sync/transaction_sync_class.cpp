// ZantoriaTransactionSync: statements, commit, rollback and the context
// manager over one blocking transaction.
#include "zantoria/express_sync/transaction_sync_class.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "bridge/interpreter_exit.hpp"
#include "frame/method_call.hpp"
#include "zantoria/area_support.hpp"
#include "zantoria/express/express_args.hpp"

namespace quorvel::python {
namespace {

using ::quorvel::zantoria::ZantoriaError;
using ::quorvel::zantoria::ZantoriaTransactionSync;

constexpr const char* kFinished = ::quorvel::zantoria::ZantoriaErrorKinds::TransactionFinished::kText;

// What one operation left for the interpreter-lock side: a value, or the
// RuntimeError text to raise.
template <class T>
struct Outcome {
  T value{};
  std::optional<std::string> error;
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

// The RuntimeError of an outcome, or nullptr when there is none.
template <class T>
bool raised(const Outcome<T>& out) {
  if (!out.error) return false;
  frame::raise(PyExc_RuntimeError, *out.error);
  return true;
}

TransactionSyncSlot& slot_of(PyObject* self) { return *PyZantoriaTransactionSync::of(self)->value.slot; }

using Rows = std::vector<::quorvel::zantoria::TxRowMap>;
using Executed = std::variant<std::uint64_t, Rows>;

constexpr frame::Param kExecuteParams[] = {{"sql"}, {"params", false}};
constexpr frame::Signature kExecuteSig{"ZantoriaTransactionSync.execute_raw()", kExecuteParams, 2};

PyObject* tx_execute_raw(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyZantoriaTransactionSync, 2> call;
  if (!call.begin(kExecuteSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view sql_arg;
  if (!frame::arg_str(call[0], "sql", sql_arg)) return nullptr;
  std::optional<std::vector<core::Value>> params;
  if (frame::given(call[1])) {
    params.emplace();
    if (!zantoria_area::arg_params(call[1], "params", *params)) return nullptr;
  }
  std::string sql(sql_arg);
  auto out = locked<Executed>(*call.value().slot, [&](TransactionSyncSlot& slot, Outcome<Executed>& o) {
    if (!slot.tx || !slot.tx->open()) {
      o.error = kFinished;
      return;
    }
    auto fail = [&o](const ZantoriaError& e) { o.error = "transaction execute failed: " + e.to_string(); };
    if (!params) {
      auto n = slot.tx->execute_raw(sql);
      if (n) o.value = *n; else fail(n.error());
    } else {
      auto rows = slot.tx->execute_raw_params(sql, *params);
      if (rows) o.value = std::move(*rows); else fail(rows.error());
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
  std::optional<ZantoriaTransactionSync> tx = std::move(slot.tx);
  slot.tx.reset();
  if (!tx) return;
  if (!tx->open()) {
    if (!quiet) o.error = kFinished;
    return;
  }
  o.value = true;
  auto done = commit ? tx->commit() : tx->rollback();
  if (!done && !quiet) {
    o.error = std::string(commit ? "transaction commit failed: " : "transaction rollback failed: ") +
              done.error().to_string();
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
  return hold.poisoned() || !slot.tx.has_value() || !slot.tx->open();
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
    "execute_raw($self, sql, params=None)\n--\n\n"
    "Run one statement inside the transaction.\n\n"
    "Args:\n"
    "    sql: the statement; \"?\" placeholders are bound from params (on PostgreSQL rewritten to $1, $2, ...).\n"
    "    params: None, or a list of values (a tuple is refused).\n\n"
    "Returns:\n"
    "    int: the number of rows affected, when params is omitted or None;\n"
    "    list[dict]: one dict per result row when params is a list (empty for a statement without rows).";

PyMethodDef kMethods[] = {
    frame::method<&tx_execute_raw>("execute_raw", kExecuteDoc),
    frame::method<&tx_commit>("commit", "commit($self)\n--\n\nCommit the transaction."),
    frame::method<&tx_rollback>("rollback", "rollback($self)\n--\n\nRoll back the transaction."),
    frame::method<&tx_enter>("__enter__", "__enter__($self)\n--\n\nContext manager entry: returns self."),
    frame::method<&tx_exit>("__exit__",
                            "__exit__($self, exc_type=None, _exc_val=None, _exc_tb=None)\n--\n\n"
                            "Context manager exit: commits on success, rolls back on exception."),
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

TransactionSyncState::~TransactionSyncState() {
  if (!slot || !slot->tx || !slot->tx->open()) return;
  // The rollback blocks on the database: other Python threads run meanwhile.
  if (PyGILState_Check() != 0) {
    WaitGilRelease released;
    slot->tx.reset();
  } else {
    slot->tx.reset();
  }
}

PyObject* new_transaction_sync(ZantoriaTransactionSync tx) {
  TransactionSyncState state;
  state.slot = std::make_unique<TransactionSyncSlot>();
  state.slot->tx.emplace(std::move(tx));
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
