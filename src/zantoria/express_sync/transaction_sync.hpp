// ZantoriaTransactionSync: one open ZantoriaTransaction driven to completion
// for synchronous callers through the blocking bridge, on the private
// runtime of the ZantoriaExpressSync that began it (or the caller's
// multi-thread runtime, as the bridge decides at each call).
//
//   auto tx = sync.transaction();
//   if (!tx) return tx.error();
//   auto n = tx->execute_raw("UPDATE t SET n = n + 1");
//   auto done = tx->commit();      // consumes it, success or not
//
// execute_raw and execute_raw_params keep the transaction open, failed or
// not. commit and rollback consume it whatever their outcome; any later
// operation fails with Config "transaction already consumed". On a thread
// that drives a current-thread runtime every operation is refused by the
// bridge and the transaction stays open.
//
// Let go while open, it rolls back (target quorvel_zantoria::express_sync):
//   - no runtime on the releasing thread: on the private runtime, before the
//     destructor returns; a failure is the ERROR
//     "ZantoriaTransactionSync drop rollback failed (owned runtime): <error>";
//   - a multi-thread worker: through that runtime, blocking in place;
//     ERROR "... (multi-thread): <error>";
//   - inside a current-thread runtime: WARN "ZantoriaTransactionSync dropped
//     inside a current-thread runtime — scheduling rollback asynchronously",
//     and a detached task on that runtime rolls back when it next runs
//     (ERROR "... (current-thread): <error>"); a runtime that never runs it
//     drops the task and the transaction with it.
// Whatever happens, the connection goes back to the pool through the
// transaction's own release, which rolls back once more and closes the
// connection when that fails, so none returns inside a transaction.
//
// The transaction itself sits in a cell shared with the ledger of the
// ZantoriaExpressSync that began it: closing that object rolls back every
// transaction still open (after the operation running on it, if any), and
// their later operations fail as consumed ones do. Otherwise the close
// would wait forever for the connections they hold.
//
// Threads: one thread at a time per record; the runtime is shared. Each
// operation holds the cell's lock while it runs.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "core/value/value.hpp"
#include "zantoria/error/error.hpp"
#include "zantoria/express_sync/blocking_bridge.hpp"
#include "zantoria/express_sync/transaction_ledger.hpp"
#include "zantoria/transaction/transaction.hpp"

namespace quorvel::zantoria {


class ZantoriaTransactionSync {
 public:
  // `ledger` (optional) is where the object that began it finds it at close.
  ZantoriaTransactionSync(ZantoriaTransaction inner, std::shared_ptr<express_sync::PrivateRuntime> runtime,
                          express_sync::TransactionLedger* ledger = nullptr);
  ZantoriaTransactionSync(ZantoriaTransactionSync&& other) noexcept;
  ZantoriaTransactionSync& operator=(ZantoriaTransactionSync&&) = delete;
  ZantoriaTransactionSync(const ZantoriaTransactionSync&) = delete;
  ~ZantoriaTransactionSync();

  // Rows affected.
  Result<std::uint64_t, ZantoriaError> execute_raw(std::string_view sql);
  // "?" placeholders; every row as a map.
  Result<std::vector<TxRowMap>, ZantoriaError> execute_raw_params(std::string_view sql,
                                                                  const std::vector<core::Value>& params);
  Result<void, ZantoriaError> commit();
  Result<void, ZantoriaError> rollback();

  // False once consumed; waits for an operation running on it.
  bool open() const;
  const std::shared_ptr<express_sync::PrivateRuntime>& runtime() const noexcept { return runtime_; }

 private:
  Result<void, ZantoriaError> finish(bool commit);

  std::shared_ptr<express_sync::TransactionCell> cell_;  // null once moved from
  std::shared_ptr<express_sync::PrivateRuntime> runtime_;
};

}  // namespace quorvel::zantoria
