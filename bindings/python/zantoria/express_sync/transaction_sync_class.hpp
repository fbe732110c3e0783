// ZantoriaTransactionSync: one open blocking transaction behind a
// poisonable lock, handed out by ZantoriaExpressSync.transaction(). It holds
// no reference to the express object and never takes its lock; the
// transaction sits in a cell of that object's ledger, so its close rolls
// it back when still open (the transaction is then finished here).
//
// Its statements, commit and rollback run on the calling thread's own loop
// (runtime_call.hpp's database_calls_here), as the data methods do: on
// PostgreSQL and MariaDB sent from there without blocking; a Ctrl-C ends
// the wait and leaves the statement to finish by itself, the transaction
// still open. Every method releases the interpreter lock before it waits
// for the transaction's lock and unlocks it before taking the interpreter
// lock back (other than for the wait itself, which gives it up again), so
// a statement running on one thread never blocks repr, is_finished or
// __exit__ on another into a deadlock. commit, rollback and __exit__
// consume the transaction whatever their outcome.
//
// Let go while open, it rolls back before the release returns, on the
// releasing thread's loop (a runtime's worker blocks in place; a thread
// inside a drive hands it to the durable stores' process runtime and logs
// the WARN "ZantoriaTransactionSync dropped inside a current-thread runtime
// — scheduling rollback asynchronously"). A failure is the ERROR
// "ZantoriaTransactionSync drop rollback failed (<route>): <error>" of
// target quorvel_zantoria::express_sync, route "owned runtime",
// "multi-thread" or "current-thread"; the connection goes back through the
// transaction's own release either way.
//
// Needs the interpreter lock; nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include <memory>
#include <optional>

#include "frame/frame.hpp"
#include "zantoria/express_sync/transaction_ledger.hpp"
#include "zantoria/poison_lock.hpp"

namespace quorvel::python {

// The slot and its lock; never moved once made.
struct TransactionSyncSlot {
  PoisonLock lock;
  // Null once finished here; a cell whose transaction is gone was ended by
  // the express object's close.
  std::shared_ptr<::quorvel::zantoria::express_sync::TransactionCell> cell;
};

struct TransactionSyncState {
  TransactionSyncState() = default;
  TransactionSyncState(TransactionSyncState&&) noexcept = default;
  TransactionSyncState& operator=(TransactionSyncState&&) noexcept = default;
  // A transaction still open rolls back here, with the interpreter lock
  // released while it does.
  ~TransactionSyncState();

  std::unique_ptr<TransactionSyncSlot> slot;
};

struct ZantoriaTransactionSyncClass {
  using Value = TransactionSyncState;
  static constexpr const char* kName = "ZantoriaTransactionSync";
  static frame::ClassSpec spec();
};
using PyZantoriaTransactionSync = frame::Class<ZantoriaTransactionSyncClass>;

// A new Python ZantoriaTransactionSync holding the transaction of `cell`.
PyObject* new_transaction_sync(std::shared_ptr<::quorvel::zantoria::express_sync::TransactionCell> cell);

}  // namespace quorvel::python
