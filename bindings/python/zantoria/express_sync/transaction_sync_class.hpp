// ZantoriaTransactionSync: one open blocking transaction behind a
// poisonable lock, handed out by ZantoriaExpressSync.transaction(). It holds
// no reference to the express object and never takes its lock.
//
// Every method releases the interpreter lock before it waits for the
// transaction's lock and unlocks it before taking the interpreter lock
// back, so a statement running on one thread never blocks repr,
// is_finished or __exit__ on another into a deadlock. commit, rollback and
// __exit__ consume the transaction whatever their outcome.
//
// Needs the interpreter lock; nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include <memory>
#include <optional>

#include "frame/frame.hpp"
#include "zantoria/express_sync/transaction_sync.hpp"
#include "zantoria/poison_lock.hpp"

namespace quorvel::python {

// The slot and its lock; never moved once made.
struct TransactionSyncSlot {
  PoisonLock lock;
  std::optional<::quorvel::zantoria::ZantoriaTransactionSync> tx;  // absent: finished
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

// A new Python ZantoriaTransactionSync holding `tx` open.
PyObject* new_transaction_sync(::quorvel::zantoria::ZantoriaTransactionSync tx);

}  // namespace quorvel::python
