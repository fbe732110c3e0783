// ZantoriaTransaction on the runtime of the object that began it.
#include "zantoria/transaction/transaction_class.hpp"

#include <utility>
#include <vector>

#include "common/log.hpp"
#include "frame/class_helpers.hpp"
#include "zantoria/express/express_args.hpp"
#include "zantoria/express/express_call.hpp"
#include "zantoria/express/express_raw.hpp"
#include "zantoria/connection/zantoria_class.hpp"

namespace quorvel::python {
namespace {

using ::quorvel::zantoria::Zantoria;
using ::quorvel::zantoria::ZantoriaError;
using ::quorvel::zantoria::ZantoriaTransaction;
using ::quorvel::zantoria::TxRowMap;
using Slot = std::shared_ptr<TransactionSlot>;

// A body's outcome: the value, or the whole RuntimeError text.
template <class T>
using Outcome = Result<T, std::string>;

// Taken from the core's own error kind instead of being spelled again here, so a finished
// transaction reads the same whichever layer reports it.
constexpr std::string_view kFinished = ::quorvel::zantoria::ZantoriaErrorKinds::TransactionFinished::kText;
constexpr std::string_view kTransactionTarget = "quorvel_zantoria::transaction";

// Takes its arguments by value because a coroutine that suspends outlives the call that created
// it; a reference to the caller's sql or params could dangle once the wait is abandoned. The
// shared slot likewise keeps the lock and the transaction alive until the body ends.
boost::asio::awaitable<Outcome<std::vector<TxRowMap>>> execute_body(Slot slot, std::string sql,
                                                                     std::vector<core::Value> params) {
  // The lock comes before the test of tx. A commit() queued ahead from another thread may empty
  // the slot during this wait, so a test made earlier could pass and then dereference an empty
  // optional. The guard lives in the coroutine frame and is held until the co_return.
  auto guard = co_await slot->lock.lock();
  if (!slot->tx) co_return Err(std::string(kFinished));
  auto rows = co_await slot->tx->execute_raw_params(std::move(sql), std::move(params));
  // Returns without touching slot->tx, so a failed statement does not finish the transaction; the
  // caller can still roll it back.
  if (!rows) co_return Err("transaction execute failed: " + rows.error().to_string());
  co_return std::move(*rows);
}

// commit() or rollback(): the slot keeps a transaction whose statement
// failed, so that the failure stays visible to later calls.
boost::asio::awaitable<Outcome<void>> finish_body(Slot slot, bool commit) {
  auto guard = co_await slot->lock.lock();
  if (!slot->tx) co_return Err(std::string(kFinished));
  // Declared outside the branches so that commit and rollback share one failure path and one place
  // that empties the slot. Only the message prefix differs between them.
  Result<void, ZantoriaError> done;
  if (commit) {
    auto r = co_await slot->tx->commit();
    done = std::move(r);
  } else {
    auto r = co_await slot->tx->rollback();
    done = std::move(r);
  }
  if (!done) {
    co_return Err(std::string(commit ? "transaction commit failed: " : "transaction rollback failed: ") +
                  done.error().to_string());
  }
  // Reached on success alone. From here execute_raw(), commit() and rollback() answer kFinished,
  // and is_finished is true.
  slot->tx.reset();
  co_return Outcome<void>{};
}

// __exit__: after an exception the transaction is rolled back (a failure
// dropped) and the slot emptied whatever happened; otherwise committed,
// and a failed COMMIT raised with the transaction left in the slot. One
// rolled back by the close of its database object never reports a commit.
boost::asio::awaitable<Outcome<void>> exit_body(Slot slot, bool failed) {
  auto guard = co_await slot->lock.lock();
  // An empty slot is normal when the block itself called tx.commit() or tx.rollback(): leaving it
  // is then a quiet success. If the database object's close emptied the slot, a block that ended
  // normally gets kFinished, because its work was rolled back. A block that ended with an
  // exception gets success here, so that exception goes on unchanged.
  if (!slot->tx) {
    if (!failed && slot->ended_by_close) co_return Err(std::string(kFinished));
    co_return Outcome<void>{};
  }
  if (failed) {
    // The result is dropped because an error raised from __exit__ would take the place of the
    // exception that ended the block, which is the one the caller needs to see.
    auto ignored = co_await slot->tx->rollback();
    (void)ignored;
    slot->tx.reset();
    co_return Outcome<void>{};
  }
  auto done = co_await slot->tx->commit();
  if (!done) co_return Err("transaction commit failed: " + done.error().to_string());
  slot->tx.reset();
  co_return Outcome<void>{};
}

// The answer holds for the moment the lock was held. Another thread may finish the transaction
// before Python reads the value, so false is no promise that the next statement will find it open.
boost::asio::awaitable<Outcome<bool>> finished_body(Slot slot) {
  auto guard = co_await slot->lock.lock();
  co_return !slot->tx.has_value();
}

boost::asio::awaitable<Outcome<std::optional<std::string>>> tenant_body(Slot slot) {
  auto guard = co_await slot->lock.lock();
  // The tenant is stored in the transaction, not in the slot, so it goes when the slot is emptied.
  // A transaction begun with tenant "acme" reports "acme" while open and no tenant after commit(),
  // the same answer as one begun without a tenant.
  if (!slot->tx) co_return std::optional<std::string>();
  co_return slot->tx->tenant_id();
}

// Runs a body on the transaction's runtime with the interpreter lock
// released; the body owns what it uses, so a Ctrl-C'd wait may leave it
// to finish.
template <class T>
std::optional<Outcome<T>> run_body(TransactionState& state, boost::asio::awaitable<Outcome<T>> body) {
  const std::shared_ptr<AsyncRuntime>& runtime = state.runtime.handle();
  // Thrown, not returned, because an empty optional from this function already means that a Python
  // exception is set. The body has not started at this point: an awaitable runs nothing until it
  // is awaited or spawned, so dropping it here leaves the transaction as it was.
  if (!runtime) throw frame::CallError("GuardedRuntime dereferenced after its Drop took the runtime");
  return bridge::call(database_calls(*runtime), std::move(body));
}

// Last step of the methods that run a body: an empty optional passes on the Python exception
// already set, an error becomes a RuntimeError with its text unchanged, and a value goes through
// convert. The bodies therefore put prefixes such as "transaction commit failed: " into the text
// themselves.
template <class T, class Convert>
PyObject* to_py(std::optional<Outcome<T>> outcome, Convert convert) {
  return outcome_to_py(std::move(outcome), std::move(convert),
                       [](const std::string& message) { frame::raise(PyExc_RuntimeError, message); });
}

using TxCall0 = frame::MethodCall<PyZantoriaTransaction>;

constexpr frame::Param kExecuteParams[] = {{"sql"}, {"params", false}};
constexpr frame::Signature kExecuteSig{"ZantoriaTransaction.execute_raw()", kExecuteParams, 2};
constexpr frame::Signature kCommitSig{"ZantoriaTransaction.commit()", {}, 0};
constexpr frame::Signature kRollbackSig{"ZantoriaTransaction.rollback()", {}, 0};
constexpr frame::Signature kEnterSig{"ZantoriaTransaction.__enter__()", {}, 0};
constexpr frame::Param kExitParams[] = {{"exc_type", false}, {"_exc_val", false}, {"_exc_tb", false}};
constexpr frame::Signature kExitSig{"ZantoriaTransaction.__exit__()", kExitParams, 3};

PyObject* tx_execute_raw(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyZantoriaTransaction, 2> call;
  std::string sql;
  std::vector<core::Value> params;
  // The order matters: call[0] and call[1] are filled by begin(), and the short circuit keeps
  // raw_sql_args from reading them after a failed parse. The Python arguments are turned into core
  // values here, while the interpreter lock is held, since the body runs without it.
  if (!call.begin(kExecuteSig, self, args, nargs, kwnames) || !raw_sql_args(call[0], call[1], sql, params)) {
    return nullptr;
  }
  TransactionState& state = call.value();
  return to_py(run_body(state, execute_body(state.slot, std::move(sql), std::move(params))), records_to_list);
}

// Shared by commit() and rollback(); the signature only changes the name used in argument errors,
// while the flag chooses the operation. The converter takes no argument because Outcome<void>
// carries no value.
PyObject* finish(const frame::Signature& sig, bool commit, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                 PyObject* kwnames) {
  TxCall0 call;
  if (!call.begin(sig, self, args, nargs, kwnames)) return nullptr;
  TransactionState& state = call.value();
  return to_py(run_body(state, finish_body(state.slot, commit)), [] { return frame::none(); });
}

PyObject* tx_commit(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return finish(kCommitSig, true, self, args, nargs, kwnames);
}

PyObject* tx_rollback(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return finish(kRollbackSig, false, self, args, nargs, kwnames);
}

PyObject* tx_enter(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  TxCall0 call;
  if (!call.begin(kEnterSig, self, args, nargs, kwnames)) return nullptr;
  // Runs nothing on the database: the transaction was begun when the object was made. The new
  // reference is what "with ... as tx" binds, so tx is this same object.
  return Py_NewRef(self);
}

PyObject* tx_exit(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyZantoriaTransaction, 3> call;
  if (!call.begin(kExitSig, self, args, nargs, kwnames)) return nullptr;
  // Python passes None for exc_type when the block ended normally and the exception's class
  // otherwise, so this one argument decides between commit and rollback. The other two are
  // accepted because the protocol passes three, and are not read.
  const bool failed = frame::given(call[0]);
  TransactionState& state = call.value();
  // False tells Python not to suppress the block's exception, so it carries on after the rollback.
  return to_py(run_body(state, exit_body(state.slot, failed)), [] { return frame::boolean(false); });
}

// The caller supplies the borrow so that it lasts until the result has been converted, not just
// until this function returns. A refused borrow yields an empty optional, the same sign run_body()
// gives for a Python exception already set, so to_py() handles both alike.
std::optional<Outcome<bool>> finished_of(PyObject* self, frame::SharedBorrow& borrow) {
  if (!borrow.take(PyZantoriaTransaction::of(self)->borrow)) return std::nullopt;
  TransactionState& state = PyZantoriaTransaction::of(self)->value;
  return run_body(state, finished_body(state.slot));
}

PyObject* tx_is_finished(PyObject* self) {
  frame::SharedBorrow borrow;
  return to_py(finished_of(self, borrow), [](bool finished) { return frame::boolean(finished); });
}

PyObject* tx_repr(PyObject* self) {
  frame::SharedBorrow borrow;
  return to_py(finished_of(self, borrow), [](bool finished) {
    return frame::str(finished ? "ZantoriaTransaction(finished=True)" : "ZantoriaTransaction(finished=False)");
  });
}

PyObject* tx_tenant_id(PyObject* self) {
  frame::SharedBorrow borrow;
  if (!borrow.take(PyZantoriaTransaction::of(self)->borrow)) return nullptr;
  TransactionState& state = PyZantoriaTransaction::of(self)->value;
  return to_py(run_body(state, tenant_body(state.slot)),
               [](const std::optional<std::string>& tenant) { return frame::optional_str(tenant); });
}

// Holds the database by shared_ptr, so the core object stays alive until the begin is over even if
// the Python object goes away during an abandoned wait.
boost::asio::awaitable<Result<ZantoriaTransaction, ZantoriaError>> begin_body(std::shared_ptr<Zantoria> db,
                                                                              std::optional<std::string> tenant) {
  // Tests whether a tenant was given, not whether its text is empty: an empty string still takes
  // the tenant path.
  if (tenant) {
    auto tx = co_await db->begin_transaction_with_tenant(std::move(*tenant));
    co_return tx;
  }
  auto tx = co_await db->begin_transaction();
  co_return tx;
}

PyMethodDef kMethods[] = {
    frame::method<&tx_execute_raw>(
        "execute_raw", kExecuteSig,
        "Run one statement inside the transaction, \"?\" placeholders bound in order from the list `params`; returns "
        "the rows as a list of dicts ([] without a result set). A failed statement leaves the transaction open."),
    frame::method<&tx_commit>("commit", kCommitSig, "Commit the transaction."),
    frame::method<&tx_rollback>("rollback", kRollbackSig, "Roll back the transaction."),
    frame::method<&tx_enter>("__enter__", kEnterSig, "Context manager entry: returns self."),
    frame::method<&tx_exit>("__exit__", kExitSig, "Context manager exit: commits on success, rolls back on exception."),
    frame::end_of_methods(),
};

PyGetSetDef kGetSets[] = {
    frame::getter<&tx_is_finished>("is_finished", "Whether the transaction has been committed or rolled back."),
    frame::getter<&tx_tenant_id>("tenant_id", "The tenant ID (if this is a tenant-scoped transaction)."),
    frame::end_of_getsets(),
};

// No Py_tp_new is listed: an object needs a runtime and a filled slot, and
// begin_transaction_object() is the place that has both.
PyType_Slot kSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&tx_repr>)},
    {0, nullptr},
};

constexpr frame::Param kTenantParams[] = {{"tenant_id"}};

}  // namespace

// These stand outside the unnamed namespace because other class tables use them. A constexpr
// variable has internal linkage by default; the extern declarations in the header, seen first,
// give these external linkage.
constexpr frame::Signature kExpressTransactionSig{"ZantoriaExpress.transaction()", {}, 0};
constexpr frame::Signature kZantoriaTransactionSig{"Zantoria.transaction()", {}, 0};
constexpr frame::Signature kZantoriaTransactionWithTenantSig{"Zantoria.transaction_with_tenant()", kTenantParams, 1};

boost::asio::awaitable<void> end_open_transactions(std::shared_ptr<OpenTransactions> open) {
  for (const Slot& slot : open->take_live()) {
    auto guard = co_await slot->lock.lock();
    // The lock may have been waited for behind a commit() that then emptied the slot. Such a
    // transaction is skipped and ended_by_close stays false, so leaving its with block still
    // succeeds: its work was committed.
    if (!slot->tx) continue;
    auto done = co_await slot->tx->rollback();
    if (!done) {
      // Logged and passed over, so that one failed rollback does not keep the remaining
      // transactions from being ended.
      common::log::error(kTransactionTarget,
                         "rollback of a transaction open at close failed: " + done.error().to_string());
    }
    slot->tx.reset();
    // Set under the same lock as the reset, and exit_body() reads both under that lock, so it
    // cannot find the slot emptied by the close without also seeing the flag.
    slot->ended_by_close = true;
  }
}

PyObject* begin_transaction_object(const std::shared_ptr<AsyncRuntime>& runtime, std::shared_ptr<Zantoria> db,
                                   std::optional<std::string> tenant, std::string_view failure_prefix,
                                   OpenTransactions& open) {
  if (!runtime) throw frame::CallError("GuardedRuntime dereferenced after its Drop took the runtime");
  auto begun_or = bridge::call(database_calls(*runtime), begin_body(std::move(db), std::move(tenant)));
  if (!begun_or) return nullptr;
  auto begun = std::move(*begun_or);
  if (!begun) {
    frame::raise(PyExc_RuntimeError, std::string(failure_prefix) + begun.error().to_string());
    return nullptr;
  }
  auto slot = std::make_shared<TransactionSlot>();
  slot->tx.emplace(std::move(*begun));
  // Listed only once the slot holds a begun transaction, and before the Python object exists, so a
  // close that comes later can find it. The slot is passed on first and moved into the object
  // afterwards; the other order would list a null pointer.
  open.add(slot);
  return PyZantoriaTransaction::create(TransactionState{GuardedRuntime(runtime), std::move(slot)});
}

PyObject* express_transaction(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyZantoriaExpress> call;
  if (!call.begin(kExpressTransactionSig, self, args, nargs, kwnames)) return nullptr;
  ExpressState& state = call.value();
  return begin_transaction_object(state.runtime.handle(), state.express->handle(), std::nullopt,
                                  "failed to begin transaction: ", *state.open);
}

PyObject* zantoria_transaction(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyZantoria> call;
  if (!call.begin(kZantoriaTransactionSig, self, args, nargs, kwnames)) return nullptr;
  ZantoriaState& state = call.value();
  return begin_transaction_object(state.runtime.handle(), state.core, std::nullopt, "failed to begin transaction: ",
                                  *state.open);
}

PyObject* zantoria_transaction_with_tenant(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                           PyObject* kwnames) {
  frame::MethodCall<PyZantoria, 1> call;
  std::string_view tenant;
  if (!call.begin(kZantoriaTransactionWithTenantSig, self, args, nargs, kwnames) ||
      !frame::arg_str(call[0], call.name(0), tenant)) {
    return nullptr;
  }
  ZantoriaState& state = call.value();
  // The view points into the Python str, so the tenant is copied into a string that the coroutine
  // can own after this call has returned.
  return begin_transaction_object(state.runtime.handle(), state.core, std::string(tenant),
                                  "failed to begin tenant transaction: ", *state.open);
}

const char kZantoriaTransactionDoc[] =
    "Begin a new database transaction.\n\nReturns a ZantoriaTransaction context "
    "manager: it commits when the block ends normally and rolls back when it ends with an exception.\n\n"
    "    with db.transaction() as tx:\n"
    "        tx.execute_raw(\"INSERT INTO users (name) VALUES (?)\", [\"Alice\"])";
const char kZantoriaTransactionWithTenantDoc[] =
    "Begin a database transaction carrying the tenant "
    "`tenant_id` (a str, reported by its tenant_id property); statements run as written, no tenant predicate is "
    "added.";
const char kExpressTransactionDoc[] =
    "Begin a database transaction on one pooled connection; returns a "
    "ZantoriaTransaction context manager.\n\n"
    "    with express.transaction() as tx:\n"
    "        tx.execute_raw(\"INSERT INTO t (id) VALUES (?)\", [1])";

frame::ClassSpec ZantoriaTransactionClass::spec() {
  return {"builtins.ZantoriaTransaction",
          "A database transaction with context manager support.\n\n"
          "    with db.transaction() as tx:\n"
          "        tx.execute_raw(\"INSERT INTO users (name) VALUES (?)\", [\"Alice\"])\n\n"
          "    tx = db.transaction()\n"
          "    tx.execute_raw(\"UPDATE users SET name = ? WHERE id = ?\", [\"Bob\", 1])\n"
          "    tx.commit()",
          kMethods, kGetSets, kSlots};
}

}  // namespace quorvel::python
