// ZantoriaTransaction: one open database transaction, on one pooled
// connection, driven on the runtime of the object that began it.
//
// Every method takes a shared borrow, releases the interpreter lock and
// runs its body on that runtime; each body first waits for the
// transaction's asynchronous lock (first come, first served) and keeps it
// to its end, statements and their rows included, so is_finished,
// tenant_id and repr wait behind a running statement.
//
// The slot holds the framework transaction until a successful commit or
// rollback, or an __exit__, empties it (finished). A failed COMMIT or
// ROLLBACK leaves it in the slot with its connection given back: every
// later statement, commit or rollback then fails, and only __exit__ after
// an exception empties it. Released while open, the framework transaction
// warns and its connection is rolled back before anyone borrows it again.
//
// The object keeps a reference to the runtime and none to the Python
// database object: it stays usable after that object is gone.
//
// Need the interpreter lock; nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/async_runtime.hpp"
#include "common/async/mutex.hpp"
#include "frame/frame.hpp"
#include "zantoria/connection/zantoria.hpp"
#include "zantoria/express_sync/transaction_ledger.hpp"
#include "zantoria/runtime_call.hpp"

namespace quorvel::python {

struct TransactionSlot {
  common::async::AsyncMutex lock;
  std::optional<::quorvel::zantoria::ZantoriaTransaction> tx;
  bool ended_by_close = false;  // rolled back by its database object's close
};

// The transactions one database object handed out that may still be open.
using OpenTransactions = ::quorvel::zantoria::OpenCells<TransactionSlot>;

// Rolls back every transaction of `open` still open, each once the
// statement running on it is over; a failed rollback is logged, and the
// connection goes back either way.
boost::asio::awaitable<void> end_open_transactions(std::shared_ptr<OpenTransactions> open);

// close_quietly(held) once the transactions of `open` are ended: the close
// of a Zantoria or ZantoriaExpress object.
template <class Held>
boost::asio::awaitable<Result<void, ::quorvel::zantoria::ZantoriaError>> close_ending_transactions(
    Held& held, std::shared_ptr<OpenTransactions> open) {
  co_await end_open_transactions(std::move(open));
  co_return co_await close_quietly(held);
}

// The runtime is declared first so that it is released last.
struct TransactionState {
  GuardedRuntime runtime;
  std::shared_ptr<TransactionSlot> slot;
};

struct ZantoriaTransactionClass : LeakedAfterFork {
  using Value = TransactionState;
  static constexpr const char* kName = "ZantoriaTransaction";
  static frame::ClassSpec spec();
};
using PyZantoriaTransaction = frame::Class<ZantoriaTransactionClass>;

// Begins a transaction on `db`'s primary pool (with `tenant` when given) on
// `runtime` with the interpreter lock released, and wraps it in a new
// ZantoriaTransaction holding `runtime`, listed in `open`. Failure:
// RuntimeError `failure_prefix` + the error's text, nothing left checked
// out.
PyObject* begin_transaction_object(const std::shared_ptr<AsyncRuntime>& runtime,
                                   std::shared_ptr<::quorvel::zantoria::Zantoria> db,
                                   std::optional<std::string> tenant, std::string_view failure_prefix,
                                   OpenTransactions& open);

// ZantoriaExpress.transaction() and Zantoria.transaction(): "failed to
// begin transaction: ..." on failure. Zantoria.transaction_with_tenant(
// tenant_id): the tenant (a str, kept as given, the empty one included) is
// carried and reported, never added to a statement; "failed to begin
// tenant transaction: ..." on failure. Rows of their classes' method
// tables.
PyObject* express_transaction(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* zantoria_transaction(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* zantoria_transaction_with_tenant(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                           PyObject* kwnames);
extern const char kExpressTransactionDoc[];
extern const frame::Signature kExpressTransactionSig;
extern const char kZantoriaTransactionDoc[];
extern const frame::Signature kZantoriaTransactionSig;
extern const char kZantoriaTransactionWithTenantDoc[];
extern const frame::Signature kZantoriaTransactionWithTenantSig;

}  // namespace quorvel::python
