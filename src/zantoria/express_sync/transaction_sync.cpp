/*
 * Drives one transaction for synchronous callers, keeping it in a cell that the ledger can also
 * reach. Each operation locks the cell, checks that a transaction is still there and runs it
 * through the bridge. Ending it moves the transaction out of the cell first, so whoever empties
 * the cell, be it commit, rollback, the destructor or the ledger, is the one that finishes it.
 */
#include "zantoria/express_sync/transaction_sync.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include <string>
#include <utility>

#include "common/async/runtime_mark.hpp"
#include "common/log.hpp"

namespace quorvel::zantoria {

namespace {

namespace async = common::async;

ZantoriaError consumed() { return ZantoriaError::config(kTransactionConsumed); }

void log_drop_failure(const char* route, const ZantoriaError& error) {
  common::log::error(kExpressSyncTarget,
                     std::string("ZantoriaTransactionSync drop rollback failed (") + route + "): " + error.to_string());
}

// Takes the transaction by value so that the coroutine frame owns it: the destructor that
// scheduled this has long returned when it runs, and only the log can receive a failure.
boost::asio::awaitable<void> rollback_detached(ZantoriaTransaction tx) {
  auto done = co_await tx.rollback();
  if (!done) log_drop_failure("current-thread", done.error());
}

}  // namespace


ZantoriaTransactionSync::ZantoriaTransactionSync(ZantoriaTransaction inner,
                                                 std::shared_ptr<express_sync::PrivateRuntime> runtime,
                                                 express_sync::TransactionLedger* ledger)
    : cell_(std::make_shared<express_sync::TransactionCell>()), runtime_(std::move(runtime)) {
  // The cell is filled before the ledger learns of it, so a concurrent take_open never meets it
  // empty and skips it.
  cell_->tx.emplace(std::move(inner));
  if (ledger != nullptr) ledger->add(cell_);
}

// Leaves the source with a null cell: its operations then answer as consumed, and its destructor
// returns at once instead of rolling back the moved transaction.
ZantoriaTransactionSync::ZantoriaTransactionSync(ZantoriaTransactionSync&& other) noexcept
    : cell_(std::move(other.cell_)), runtime_(std::move(other.runtime_)) {}

bool ZantoriaTransactionSync::open() const {
  if (!cell_) return false;
  std::lock_guard lock(cell_->mu);
  return cell_->tx.has_value();
}

Result<std::uint64_t, ZantoriaError> ZantoriaTransactionSync::execute_raw(std::string_view sql) {
  if (!cell_) return Err(consumed());
  std::lock_guard lock(cell_->mu);
  if (!cell_->tx) return Err(consumed());
  return express_sync::run_blocking(*runtime_, cell_->tx->execute_raw(std::string(sql)));
}

Result<std::vector<TxRowMap>, ZantoriaError> ZantoriaTransactionSync::execute_raw_params(
    std::string_view sql, const std::vector<core::Value>& params) {
  if (!cell_) return Err(consumed());
  std::lock_guard lock(cell_->mu);
  if (!cell_->tx) return Err(consumed());
  return express_sync::run_blocking(*runtime_, cell_->tx->execute_raw_params(std::string(sql), params));
}

Result<void, ZantoriaError> ZantoriaTransactionSync::finish(bool commit) {
  if (!cell_) return Err(consumed());
  std::lock_guard lock(cell_->mu);
  if (!cell_->tx) return Err(consumed());
  boost::asio::io_context* unused = nullptr;
  // A refused call runs nothing, so the transaction stays open.
  if (express_sync::detail::choose_route(unused) == express_sync::detail::Route::Refused) {
    return Err(ZantoriaError::config(express_sync::kCurrentThreadRefusal));
  }
  // Emptied before the outcome is known, which is what makes a failed commit consume the
  // transaction too. The reset is needed because moving from the optional leaves it engaged.
  ZantoriaTransaction tx = std::move(*cell_->tx);
  cell_->tx.reset();
  if (commit) return express_sync::run_blocking(*runtime_, tx.commit());
  return express_sync::run_blocking(*runtime_, tx.rollback());
}

Result<void, ZantoriaError> ZantoriaTransactionSync::commit() { return finish(true); }
Result<void, ZantoriaError> ZantoriaTransactionSync::rollback() { return finish(false); }

ZantoriaTransactionSync::~ZantoriaTransactionSync() {
  if (!cell_) return;
  // The lock covers only the taking. If a close emptied the cell first, nothing is taken and the
  // destructor has no more to do.
  std::optional<ZantoriaTransaction> taken;
  {
    std::lock_guard lock(cell_->mu);
    if (cell_->tx) taken.emplace(std::move(*cell_->tx));
    cell_->tx.reset();
  }
  if (!taken) return;
  // Lives outside the try block, so after an exception it is still released normally, once the
  // handler has finished.
  ZantoriaTransaction tx = std::move(*taken);
  taken.reset();
  const async::RuntimeContext rt = async::current_runtime();
  try {
    if (rt.io != nullptr && rt.flavour == async::RuntimeFlavour::CurrentThread) {
      common::log::warn(kExpressSyncTarget,
                        "ZantoriaTransactionSync dropped inside a current-thread runtime — scheduling rollback "
                        "asynchronously");
      // Posted, so that it starts when that runtime next runs (a co_spawn
      // from inside one of its handlers would start it here, inline).
      boost::asio::io_context& io = *rt.io;
      boost::asio::post(io, [&io, tx = std::move(tx)]() mutable {
        boost::asio::co_spawn(io, rollback_detached(std::move(tx)), boost::asio::detached);
      });
      return;
    }
    // Only picks the wording of the log line; run_blocking chooses the route itself.
    const bool owned = rt.io == nullptr;
    auto done = express_sync::run_blocking(*runtime_, tx.rollback());
    if (!done) log_drop_failure(owned ? "owned runtime" : "multi-thread", done.error());
  } catch (...) {
    // Never raised from a destructor: the transaction's own release below
    // still rolls the connection back (or closes it).
  }
}

}  // namespace quorvel::zantoria
