// ZantoriaExpressSync: construction, repr, create_tables, transaction and
// close, and the class's method table. The data methods are in
// express_sync_methods.cpp.
#include "zantoria/express_sync/express_sync_class.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge/call.hpp"
#include "common/log.hpp"
#include "common/redact/url_credentials.hpp"
#include "zantoria/area_support.hpp"
#include "zantoria/express/express_args.hpp"
#include "zantoria/express_sync/express_sync_methods.hpp"
#include "zantoria/express_sync/transaction_sync_class.hpp"

namespace quorvel::python {

// Lies outside the unnamed namespace so that other sources can raise the same poisoned-lock text.
void raise_lock_poisoned() { frame::raise(PyExc_RuntimeError, std::string(kLockPoisoned) + kPoisonText); }

namespace {

using ::quorvel::zantoria::ZantoriaError;
using ::quorvel::zantoria::ZantoriaExpress;
using ::quorvel::zantoria::ZantoriaTransaction;
using ::quorvel::zantoria::express_sync::TransactionCell;
using ::quorvel::zantoria::express_sync::TransactionLedger;

// The text "True" here and the starting value of auto_migrate in sync_new state the same default
// and must change together.
constexpr frame::Param kNewParams[] = {{"database_url"}, {"auto_migrate", false, "True"}};
constexpr frame::Signature kNewSig{"ZantoriaExpressSync.__new__()", kNewParams, 2};

// Connected on the durable stores' process runtime: connecting starts the
// pool watchers on the runtime it runs on, and that one always runs.
PyObject* sync_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  if (!a.parse(kNewSig, args, nargs, kwnames)) return nullptr;
  std::string_view url_arg;
  bool auto_migrate = true;
  if (!connect_args_from_py(a[0], a[1], url_arg, auto_migrate)) return nullptr;
  // An owned copy is taken while the interpreter lock is held: the connect below runs without it
  // and must not read through a view of a Python argument.
  std::string url(url_arg);
  auto runtime = process_runtime(ProcessRuntime::Durable);
  if (!runtime) {
    frame::raise(PyExc_RuntimeError, runtime.error());
    return nullptr;
  }
  // There are three layers: the optional is empty until the call has run, the outer Result fails
  // with the bridge's own text, and the inner one fails with the framework's error. A refused
  // connection therefore leaves *connected good and **connected failed.
  std::optional<Result<Result<std::shared_ptr<ZantoriaExpress>, ZantoriaError>, std::string>> connected;
  {
    // The interpreter lock is back at the end of this block, before the frame::raise calls below,
    // which need it.
    WaitGilRelease released;
    connected.emplace(
        bridge::call_unlocked(bridge::on(**runtime), ZantoriaExpress::create_new(std::move(url), auto_migrate)));
  }
  // The bridge's text is raised as it came; only a framework error gets the "connection failed"
  // prefix.
  if (!*connected) {
    frame::raise(PyExc_RuntimeError, connected->error());
    return nullptr;
  }
  if (!**connected) {
    frame::raise(PyExc_RuntimeError, "ZantoriaExpressSync connection failed: " + (*connected)->error().to_string());
    return nullptr;
  }
  // The process runtime is shared, so the handle is unowned: dropping this object must not end it.
  ExpressSyncState state{GuardedRuntime::unowned(**runtime), std::make_unique<ExpressSyncInner>()};
  state.inner->express = std::move(***connected);
  return PyZantoriaExpressSync::create_in(type, std::move(state));
}

// Waits for `inner` like every other method, with the interpreter lock
// released: a call in progress delays only this thread's text.
PyObject* sync_repr(PyObject* self) {
  // Held until return, so that obj->value stays borrowed while the interpreter lock is released
  // below.
  frame::SharedBorrow borrow;
  auto* obj = PyZantoriaExpressSync::of(self);
  if (!borrow.take(obj->borrow)) return nullptr;
  ExpressSyncInner& inner = *obj->value.inner;
  std::optional<std::string> url;
  {
    // Waiting for inner.lock with the interpreter lock held could deadlock against a holder that
    // needs the interpreter. `hold` is declared second and so is destroyed first, which frees
    // inner.lock before this thread waits for the interpreter lock again.
    WaitGilRelease released;
    PoisonLock::Hold hold(inner.lock);
    // The URL is copied out under the hold. A poisoned lock leaves `url` empty, and that is what
    // selects the <locked> text.
    if (!hold.poisoned()) url = inner.express->handle()->config().database_url;
  }
  if (!url) return frame::str("ZantoriaExpressSync(<locked>)");
  // A database URL may carry credentials, so it goes through the mask before it is shown.
  return frame::str("ZantoriaExpressSync(url=" + common::redact::mask_db_url_for_display(*url) + ")");
}

constexpr frame::Signature kCreateTablesSig{"ZantoriaExpressSync.create_tables()", {}, 0};

PyObject* sync_create_tables(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyZantoriaExpressSync> call;
  if (!call.begin(kCreateTablesSig, self, args, nargs, kwnames)) return nullptr;
  // The operation yields no value on success, so its converter takes no argument and answers None.
  return express_sync_call(
      call, ThroughTheLoop{}, [](ZantoriaExpress& ex) { return ex.create_tables(); }, [] { return frame::none(); },
      raise_as("create_tables"));
}

// The transaction begun and put in the object's ledger within the one
// operation, so a close that follows finds it.
boost::asio::awaitable<Result<std::shared_ptr<TransactionCell>, ZantoriaError>> begin_listed(
    ZantoriaExpress& ex, std::shared_ptr<TransactionLedger> ledger) {
  auto begun = co_await ex.transaction();
  // A failed begin returns here, before a cell exists, so nothing is listed for it.
  if (!begun) co_return Err(std::move(begun).error());
  auto cell = std::make_shared<TransactionCell>();
  cell->tx.emplace(std::move(*begun));
  // The ledger and the Python object share this one cell, so a transaction that close takes is
  // gone for the Python side too.
  ledger->add(cell);
  co_return cell;
}

constexpr frame::Signature kTransactionSig{"ZantoriaExpressSync.transaction()", {}, 0};

PyObject* sync_transaction(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyZantoriaExpressSync> call;
  if (!call.begin(kTransactionSig, self, args, nargs, kwnames)) return nullptr;
  // Copied as a shared_ptr so that the operation keeps the ledger alive on its own, without
  // reaching through the Python object.
  std::shared_ptr<TransactionLedger> ledger = call.value().inner->ledger;
  return express_sync_call(
      call, ThroughTheLoop{}, [ledger](ZantoriaExpress& ex) { return begin_listed(ex, ledger); },
      [](std::shared_ptr<TransactionCell> cell) { return new_transaction_sync(std::move(cell)); },
      [](const ZantoriaError& e) {
        frame::raise(PyExc_RuntimeError, "failed to begin transaction: " + e.to_string());
      });
}

// Transactions still open are rolled back first, each once the statement
// running on it is over (the pools' close waits for their connections);
// a failed rollback is logged and the connection still goes back through
// the transaction's own release.
boost::asio::awaitable<Result<void, ZantoriaError>> close_with_ledger(ZantoriaExpress& ex,
                                                                       std::shared_ptr<TransactionLedger> ledger) {
  // A failure does not stop the loop: with two open transactions and a failing first rollback, the
  // second is still rolled back and the pools are still closed.
  for (ZantoriaTransaction& tx : ledger->take_open()) {
    auto done = co_await tx.rollback();
    if (!done) {
      common::log::error(::quorvel::zantoria::kExpressSyncTarget,
                         "rollback of a transaction open at close failed: " + done.error().to_string());
    }
  }
  co_await ex.close();
  // Rollback failures reach only the log; the result is success whatever the loop met.
  co_return Result<void, ZantoriaError>{};
}

constexpr frame::Signature kCloseSig{"ZantoriaExpressSync.close()", {}, 0};

// A poisoned `inner` leaves the pools as they are and raises nothing.
PyObject* sync_close(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyZantoriaExpressSync> call;
  if (!call.begin(kCloseSig, self, args, nargs, kwnames)) return nullptr;
  ExpressSyncInner& inner = *call.value().inner;
  {
    WaitGilRelease released;
    PoisonLock::Hold hold(inner.lock);
    if (hold.poisoned()) return frame::none();
  }
  // This is the ledger sync_transaction fills, which is how close finds the transactions begun
  // through this object.
  std::shared_ptr<TransactionLedger> ledger = inner.ledger;
  PyObject* closed = express_sync_call(
      call, ThroughTheLoop{}, [ledger](ZantoriaExpress& ex) { return close_with_ledger(ex, ledger); },
      [] { return frame::none(); }, raise_as("close"));
  return closed;
}

// Kept apart from kLastMethods so that the data rows can be joined in between and the table order
// holds.
const PyMethodDef kRegisterMethod[] = {
    frame::method<&sync_register_model>("register_model", kSyncRegisterModelSig, kSyncRegisterModelDoc),
};
const PyMethodDef kLastMethods[] = {
    frame::method<&sync_execute_raw_blocking>("execute_raw_blocking", kSyncExecuteRawBlockingSig,
                                              kSyncExecuteRawBlockingDoc),
    frame::method<&sync_create_tables>("create_tables", kCreateTablesSig,
                                       "Create the tables and indexes of every registered model (IF NOT EXISTS)."),
    frame::method<&sync_transaction>("transaction", kTransactionSig,
                                     "Begin a transaction: a ZantoriaTransactionSync context manager that commits "
                                     "on\na normal exit and rolls back on an exception."),
    frame::method<&sync_close>("close", kCloseSig,
                               "Close the connection pools. Transactions handed out by transaction() that are still "
                               "open are rolled back first (each after the statement running on it); their later calls "
                               "raise \"transaction already committed or rolled back\"."),
};

// The methods in table order: register_model, the data rows,
// execute_raw_blocking, create_tables, transaction, close.
PyMethodDef* methods() {
  // Joined once, on first use, and static because Python's method descriptors keep pointing at the
  // entries for the life of the class; a table that was freed or resized would leave them
  // dangling.
  static std::vector<PyMethodDef> table =
      zantoria_area::method_table({kRegisterMethod, sync_data_methods(), kLastMethods});
  return table.data();
}

// The {0, nullptr} entry ends the list, so new slots go before it.
PyType_Slot kSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&sync_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&sync_repr>)},
    {0, nullptr},
};

}  // namespace

// The nullptr after methods() holds the place of a getter table, which this class does not have.
frame::ClassSpec ZantoriaExpressSyncClass::spec() {
  return {"builtins.ZantoriaExpressSync",
          frame::class_doc(
              "ZantoriaExpressSync", kNewSig,
              "Synchronous CRUD wrapper without async runtime overhead.\n\nZantoriaExpress manages an internal "
              "asynchronous runtime to bridge async operations; this class\nwraps the blocking express type, which "
              "handles its own blocking bridge. That makes it simpler\nand more appropriate for scripts, CLI tools and "
              "synchronous Python code.\n\n    sync = ZantoriaExpressSync(\"sqlite::memory:\", auto_migrate=True)\n    "
              "user = ModelDefinition(\"User\", \"users\")\n    user.field(\"id\", FieldType.integer(), "
              "primary_key=True)\n    user.field(\"name\", FieldType.text())\n    user.auto_timestamps()\n    "
              "sync.register_model(user)\n    row = sync.create(\"User\", {\"name\": \"Alice\"})\n    "
              "sync.read(\"User\", row[\"id\"])\n    sync.update(\"User\", row[\"id\"], {\"name\": \"Bob\"})\n    "
              "sync.delete(\"User\", row[\"id\"])\n    sync.close()"),
          methods(), nullptr, kSlots};
}

}  // namespace quorvel::python
