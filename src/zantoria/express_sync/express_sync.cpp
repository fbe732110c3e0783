/*
 * Gives blocking callers the express operations by building the inner object's awaitable and
 * having the bridge run it to its result. Creation builds the private runtime first and connects
 * on it, and every later call passes that same runtime to the bridge. Reads, creates and updates
 * first test for a shortcut that runs the statements directly on the calling thread. Transactions
 * are entered in a shared ledger as they begin, and closing drains that ledger before it closes
 * the database object.
 */
#include "zantoria/express_sync/express_sync.hpp"

#include <utility>

#include "common/log.hpp"

namespace quorvel::zantoria {

namespace {

// Holds the shared pointer by value, so the express object outlives the suspended close. The empty
// Result gives close, which yields nothing of use here, the same shape as the other awaitables
// handed to the bridge.
boost::asio::awaitable<Result<void, ZantoriaError>> close_express(std::shared_ptr<ZantoriaExpress> ex) {
  co_await ex->close();
  co_return Result<void, ZantoriaError>{};
}

}  // namespace

Result<ZantoriaExpressSync, ZantoriaError> ZantoriaExpressSync::create_new(std::string database_url,
                                                                         bool auto_migrate) {
  auto runtime = express_sync::PrivateRuntime::build();
  // A runtime that cannot be built ends the call here, before ZantoriaExpress::create_new is even
  // called, so no connection is attempted.
  if (!runtime) return Err(std::move(runtime).error());
  auto inner = express_sync::run_on_private(**runtime,
                                            ZantoriaExpress::create_new(std::move(database_url), auto_migrate));
  // On failure the runtime goes here, with whatever connecting left on it.
  if (!inner) return Err(std::move(inner).error());
  // The runtime moves into the new object together with the express object connected on it; the
  // two must stay paired, since the pools and background tasks belong to that runtime.
  return ZantoriaExpressSync(std::move(*runtime), std::move(*inner));
}

Result<void, ZantoriaError> ZantoriaExpressSync::register_model(ModelDefinition model) {
  return express_sync::run_blocking(*runtime_, inner_->register_model(std::move(model)));
}

Result<void, ZantoriaError> ZantoriaExpressSync::create_tables() {
  return express_sync::run_blocking(*runtime_, inner_->create_tables());
}

Result<ZantoriaTransactionSync, ZantoriaError> ZantoriaExpressSync::transaction() {
  auto begun = express_sync::run_blocking(*runtime_, inner_->transaction());
  if (!begun) return Err(std::move(begun).error());
  // The transaction gets its own share of runtime_, but the ledger only as a raw pointer: its
  // constructor uses the pointer once, to add the cell, and does not keep it.
  return ZantoriaTransactionSync(std::move(*begun), runtime_, ledger_.get());
}

// Always on the private runtime: closing stops the pool monitor and the leak
// scan, which live there, and a close waited for through a multi-thread
// runtime would wait for tasks that nothing drives.
void ZantoriaExpressSync::close() {
  // take_open empties the ledger and the cells, so a second close finds nothing to roll back, and
  // a holder calling later finds its transaction consumed. This loop has to come before the close
  // below, which would otherwise wait for the connections these transactions hold.
  for (ZantoriaTransaction& tx : ledger_->take_open()) {
    auto done = express_sync::run_on_private(*runtime_, tx.rollback());
    // The connection still goes back through the transaction's own release.
    if (!done) {
      // A failed rollback is logged and the loop goes on, so one bad transaction does not keep the
      // others, or the database object, from being closed.
      common::log::error(kExpressSyncTarget,
                         "rollback of a transaction open at close failed: " + done.error().to_string());
    }
  }
  (void)express_sync::run_on_private(*runtime_, close_express(inner_));
}

Result<ZantoriaExpressSync::Record, ZantoriaError> ZantoriaExpressSync::create(std::string model_name, Record data,
                                                                               express::WriteOptions options) {
  // The shortcut needs both conditions. With an event sink set, the create goes through the bridge
  // even from a plain thread on SQLite; without one, the calling thread decides.
  if (!inner_->event_sink() && express_sync::statements_run_here(*inner_)) {
    return inner_->create_here(model_name, std::move(data), options);
  }
  return express_sync::run_blocking(*runtime_,
                                    inner_->create(std::move(model_name), std::move(data), std::move(options)));
}

Result<std::optional<ZantoriaExpressSync::Record>, ZantoriaError> ZantoriaExpressSync::read(
    std::string model_name, core::Value id, express::ReadOptions options) {
  // No event sink test here, unlike create and update: a read takes the shortcut on the thread and
  // backend alone.
  if (express_sync::statements_run_here(*inner_)) return inner_->read_here(model_name, id, options);
  return express_sync::run_blocking(*runtime_, inner_->read(std::move(model_name), std::move(id), std::move(options)));
}

Result<ZantoriaExpressSync::Record, ZantoriaError> ZantoriaExpressSync::update(std::string model_name, core::Value id,
                                                                               Record data,
                                                                               express::WriteOptions options) {
  // Same two conditions as create. For example, a SQLite update from a thread of no runtime runs
  // here when there is no sink, and goes through run_blocking once there is one.
  if (!inner_->event_sink() && express_sync::statements_run_here(*inner_)) {
    return inner_->update_here(model_name, id, std::move(data), options);
  }
  return express_sync::run_blocking(
      *runtime_, inner_->update(std::move(model_name), std::move(id), std::move(data), std::move(options)));
}

Result<bool, ZantoriaError> ZantoriaExpressSync::delete_(std::string model_name, core::Value id,
                                                         express::ScopeOptions options) {
  // There is no shortcut for this or the operations below: they take the bridge on every backend
  // and from every thread.
  return express_sync::run_blocking(*runtime_,
                                    inner_->delete_(std::move(model_name), std::move(id), std::move(options)));
}

Result<bool, ZantoriaError> ZantoriaExpressSync::restore(std::string model_name, core::Value id,
                                                         express::ScopeOptions options) {
  return express_sync::run_blocking(*runtime_,
                                    inner_->restore(std::move(model_name), std::move(id), std::move(options)));
}

Result<ZantoriaExpressSync::Record, ZantoriaError> ZantoriaExpressSync::upsert(std::string model_name, Record data,
                                                                               express::WriteOptions options) {
  return express_sync::run_blocking(*runtime_,
                                    inner_->upsert(std::move(model_name), std::move(data), std::move(options)));
}

Result<std::vector<ZantoriaExpressSync::Record>, ZantoriaError> ZantoriaExpressSync::list(
    std::string model_name, express::ListQuery query, express::ReadOptions options) {
  return express_sync::run_blocking(*runtime_,
                                    inner_->list(std::move(model_name), std::move(query), std::move(options)));
}

Result<std::int64_t, ZantoriaError> ZantoriaExpressSync::count(
    std::string model_name, std::optional<std::vector<express::FilterCondition>> filters,
    express::ReadOptions options) {
  return express_sync::run_blocking(*runtime_,
                                    inner_->count(std::move(model_name), std::move(filters), std::move(options)));
}

Result<std::vector<ZantoriaExpressSync::Record>, ZantoriaError> ZantoriaExpressSync::bulk_create(
    std::string model_name, std::vector<Record> items, express::WriteOptions options,
    std::shared_ptr<common::sql::RowSink> rows_to) {
  // The sink is shared with the operation, so it stays alive until the operation lets go of it,
  // even if the caller drops its own pointer.
  return express_sync::run_blocking(
      *runtime_, inner_->bulk_create(std::move(model_name), std::move(items), std::move(options), std::move(rows_to)));
}

Result<std::vector<ZantoriaExpressSync::Record>, ZantoriaError> ZantoriaExpressSync::aggregate(
    std::string model_name, express::AggregateQuery query, std::optional<std::vector<express::FilterCondition>> filters,
    express::ScopeOptions options) {
  return express_sync::run_blocking(
      *runtime_, inner_->aggregate(std::move(model_name), std::move(query), std::move(filters), std::move(options)));
}

}  // namespace quorvel::zantoria
