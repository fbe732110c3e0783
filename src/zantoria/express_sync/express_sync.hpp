// ZantoriaExpressSync: the blocking twin of ZantoriaExpress for scripts,
// tools and other synchronous code. Each operation runs the express
// operation of the same name through the blocking bridge and returns its
// result or error unchanged.
//
//   auto sync = ZantoriaExpressSync::create_new("sqlite:///tmp/app.db", true);
//   if (!sync) return sync.error();
//   (void)sync->register_model(user_model);           // tables made (auto-migrate)
//   auto row = sync->create("User", {{"name", Value("ada")}});
//   auto tx = sync->transaction();                     // a ZantoriaTransactionSync
//
// The private runtime is built before the database is connected, so the
// pools and the background tasks connecting starts belong to it; those
// tasks advance only while some thread is inside a blocking call on it.
// Transactions share that runtime and keep it alive after this object.
// Releasing the object runs no database work (no implicit close).
//
// Construction on the driver of a current-thread runtime is refused with
// the bridge's Config text, before anything is connected; on a multi-thread
// worker the worker blocks in place while the private runtime connects.
//
// Threads: operations may be called from any thread; they share the
// private runtime (one thread drives it at a time, the bridge says how).
// Their SQLite statements run on the calling thread itself; read, and
// create and update on an object without an event sink, called from a
// thread of no runtime skip the private runtime altogether there
// (express_sync::statements_run_here): the call is the express operation's
// steps run to their end on that thread, on a connection leased there.
// register_model needs exclusive access.
//
// The Python ZantoriaExpressSync does not go through this class: it drives
// the express object on each calling thread's own loop itself
// (bindings/python/zantoria/express_sync), sharing TransactionLedger.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "core/value/value.hpp"
#include "zantoria/error/error.hpp"
#include "zantoria/express/express.hpp"
#include "zantoria/express_sync/blocking_bridge.hpp"
#include "zantoria/express_sync/transaction_sync.hpp"
#include "zantoria/model/model.hpp"

namespace quorvel::zantoria {

class ZantoriaExpressSync {
 public:
  using Record = ZantoriaExpress::Record;

  // The private runtime, then ZantoriaExpress::create_new on it. A failed
  // connection gives its error unchanged and leaves no runtime behind.
  static Result<ZantoriaExpressSync, ZantoriaError> create_new(std::string database_url, bool auto_migrate);

  ZantoriaExpressSync(ZantoriaExpressSync&&) noexcept = default;
  ZantoriaExpressSync& operator=(ZantoriaExpressSync&&) noexcept = default;
  ZantoriaExpressSync(const ZantoriaExpressSync&) = delete;
  ZantoriaExpressSync& operator=(const ZantoriaExpressSync&) = delete;

  const std::shared_ptr<ZantoriaExpress>& inner() const noexcept { return inner_; }
  const std::shared_ptr<express_sync::PrivateRuntime>& runtime() const noexcept { return runtime_; }

  // Registers the model; with auto-migration also creates the tables.
  Result<void, ZantoriaError> register_model(ModelDefinition model);
  Result<void, ZantoriaError> create_tables();
  Result<ZantoriaTransactionSync, ZantoriaError> transaction();
  // Closes the database object; may be called again. Runs on the private
  // runtime even on a multi-thread worker (the tasks it stops live there).
  // Transactions it began that are still open are rolled back first (each
  // after the operation running on it): the pools' close waits for their
  // connections. Their later operations fail as on a consumed transaction.
  void close();

  // The operations, with ZantoriaExpress's entries and options.
  Result<Record, ZantoriaError> create(std::string model_name, Record data, express::WriteOptions options = {});
  // None when there is no such row.
  Result<std::optional<Record>, ZantoriaError> read(std::string model_name, core::Value id,
                                                    express::ReadOptions options = {});
  Result<Record, ZantoriaError> update(std::string model_name, core::Value id, Record data,
                                       express::WriteOptions options = {});
  // True when a row was deleted (or soft-deleted).
  Result<bool, ZantoriaError> delete_(std::string model_name, core::Value id, express::ScopeOptions options = {});
  // True when a soft-deleted row came back; false for a live or missing one.
  Result<bool, ZantoriaError> restore(std::string model_name, core::Value id, express::ScopeOptions options = {});
  Result<Record, ZantoriaError> upsert(std::string model_name, Record data, express::WriteOptions options = {});
  Result<std::vector<Record>, ZantoriaError> list(std::string model_name, express::ListQuery query = {},
                                                  express::ReadOptions options = {});
  Result<std::int64_t, ZantoriaError> count(std::string model_name,
                                            std::optional<std::vector<express::FilterCondition>> filters = std::nullopt,
                                            express::ReadOptions options = {});
  // Given `rows_to`, the records go to that sink and the list is empty
  // (ZantoriaExpress::bulk_create).
  Result<std::vector<Record>, ZantoriaError> bulk_create(std::string model_name, std::vector<Record> items,
                                                         express::WriteOptions options = {},
                                                         std::shared_ptr<common::sql::RowSink> rows_to = nullptr);
  // count_by, sum_by and aggregate, as the query says.
  Result<std::vector<Record>, ZantoriaError> aggregate(
      std::string model_name, express::AggregateQuery query,
      std::optional<std::vector<express::FilterCondition>> filters = std::nullopt, express::ScopeOptions options = {});

 private:
  ZantoriaExpressSync(std::shared_ptr<express_sync::PrivateRuntime> runtime, std::shared_ptr<ZantoriaExpress> inner)
      : runtime_(std::move(runtime)), inner_(std::move(inner)) {}

  // Declared first so that it is released last, after the express object.
  std::shared_ptr<express_sync::PrivateRuntime> runtime_;
  std::shared_ptr<ZantoriaExpress> inner_;
  // Shared, so that a moved object keeps one list.
  std::shared_ptr<express_sync::TransactionLedger> ledger_ = std::make_shared<express_sync::TransactionLedger>();
};

}  // namespace quorvel::zantoria
