// Zantoria: the database object. connect() turns a ZantoriaConfig into a
// primary pool (sized by PoolSize, its new connections prepared by the
// dialect's hook), an optional lightweight pool and a checked connection;
// the operations below run statements on those pools.
//
//   auto db = co_await Zantoria::connect(ZantoriaConfig::for_url(url));
//   if (!db) return db.error();
//   auto rows = co_await (*db)->execute_raw_params("SELECT * FROM t WHERE id = ?", {Value(7)});
//
// Statements are written with "?" placeholders in every dialect; on
// PostgreSQL they become $1, $2, ... just before they are sent, and a
// statement with more than 65535 fails with ZantoriaError::QueryBuild
// before any connection is taken. Statements are prepared once per
// connection (the connection's statement cache).
//
// Threads: the record is shared (shared_ptr) and every operation may run
// concurrently from many coroutines. The awaitable operations run their
// driver calls on the pools' own threads, never on the awaiting io_context
// thread; the *_blocking twins are for threads of the caller's own.
//
// Connect keeps no credential-provider DSN: its buffer is zeroed over its
// whole capacity once the pools are open or connect failed. The SQL driver
// keeps its own copy of the connect text for the pool's later connections.
//
// Before any pool is opened connect applies the transport security policy
// (tls_policy.hpp): it may rewrite the MySQL URLs kept in config(). After
// the primary it probes a MySQL session for TLS (probes.hpp) and sets up the
// read replica (replica.hpp). The awaitable connect then starts the
// background tasks on a strand of the awaiting coroutine's executor: the
// replica health task when a replica pool exists, the credential refresh
// task when a provider is configured (credential_refresh.hpp); they run
// until the record is destroyed, which keeps the owner of their io_context
// (common/async/runtime_owner.hpp) alive until then. connect_blocking has
// no runtime to start them on: its record has neither task.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <boost/asio/use_awaitable.hpp>

#include "common/async/cancellation_token.hpp"
#include "common/result.hpp"
#include "common/sql/pool.hpp"
#include "core/value/value.hpp"
#include "zantoria/connection/config.hpp"
#include "zantoria/connection/pg_any_decode.hpp"
#include "zantoria/statement/dialect.hpp"
#include "zantoria/error/error.hpp"
#include "zantoria/model/registration.hpp"
#include "zantoria/leak/leak_detector.hpp"
#include "zantoria/monitor/pool_monitor.hpp"
#include "zantoria/observability/pool_metrics.hpp"
#include "zantoria/cache/query_cache.hpp"
#include "zantoria/reservoir/reservoir.hpp"
#include "zantoria/stream/row_stream.hpp"
#include "zantoria/transaction/transaction.hpp"

namespace quorvel::core {
class NodeRegistry;
}

namespace quorvel::zantoria {

namespace crud {
class CallContextSource;
}

// One model's line of Zantoria::register_nodes: its name and, when its node
// types could not be registered, why.
struct NodeRegistrationOutcome {
  std::string model;
  std::optional<std::string> error;

  friend bool operator==(const NodeRegistrationOutcome&, const NodeRegistrationOutcome&) = default;
};

// What happened to one statement of a DDL batch.
struct DdlStatementOutcome {
  std::string sql;
  std::optional<std::string> error;  // redacted driver text; none on success
  std::uint64_t duration_ms = 0;
  bool success = false;
};

class Zantoria : public std::enable_shared_from_this<Zantoria> {
 public:
  using Pool = common::sql::Pool;

  // Connects, running the blocking pool opening on a thread of its own and
  // resuming on the awaiting coroutine's executor.
  static boost::asio::awaitable<Result<std::shared_ptr<Zantoria>, ZantoriaError>> connect(ZantoriaConfig config);
  // The same on the calling thread, which it blocks.
  static Result<std::shared_ptr<Zantoria>, ZantoriaError> connect_blocking(ZantoriaConfig config);

  const ZantoriaConfig& config() const noexcept { return config_; }
  DatabaseDialect dialect() const noexcept { return dialect_; }
  const std::shared_ptr<Pool>& pool() const noexcept { return pool_; }
  const std::shared_ptr<Pool>& lightweight_pool() const noexcept { return lightweight_pool_; }
  const std::shared_ptr<Pool>& replica_pool() const noexcept { return replica_pool_; }
  const std::atomic<bool>& replica_healthy() const noexcept { return *replica_healthy_; }
  // The pool a read runs on, chosen once when the read starts: the replica
  // while it is present and healthy, else the primary. Writes,
  // transactions, raw execution, streams and DDL never use it.
  const std::shared_ptr<Pool>& read_pool() const noexcept {
    return replica_pool_ && replica_healthy_->load(std::memory_order_relaxed) ? replica_pool_ : pool_;
  }
  bool has_replica_health_task() const noexcept { return replica_health_task_; }
  bool has_credential_refresh_task() const noexcept { return credential_refresh_task_; }
  bool owns_pool() const noexcept { return owns_pool_; }
  // The primary pool's maximum as PoolSize::resolve gave it.
  std::uint32_t primary_max_connections() const noexcept { return primary_max_; }

  // The connection count `size` stands for: Fixed n as given (0 stays 0);
  // PerWorker n times detect_worker_count() (saturating, at least 1); Auto
  // 70 % of the server's max_connections shared among the workers, at least
  // 2 (SQLite counts as 5 without asking; an unparseable server value is
  // warned about and taken as PostgreSQL's 100 or MySQL's 151). Fails with
  // the driver's error (ZantoriaError::Database) when the server cannot be
  // asked. Not used by connect, which sizes by PoolSize::resolve.
  static boost::asio::awaitable<Result<std::uint32_t, ZantoriaError>> resolve_pool_size(
      PoolSize size, std::shared_ptr<Pool> pool, DatabaseDialect dialect);

  // One statement, no parameters, result dropped.
  boost::asio::awaitable<Result<void, ZantoriaError>> execute_statement(std::string sql);
  // Raw SQL with "?" parameters on the primary pool: the rows as row maps.
  //
  // The raw operations may lose a race (`op || timer` of asio's awaitable
  // operators, common::async::timeout): when their coroutine is cancelled
  // while the statement runs, the server is asked to stop it (PostgreSQL
  // pg_cancel_backend, MariaDB KILL QUERY, from a connection of its own
  // opened with the configured URL), so its pooled connection comes back
  // free and outside any transaction at once. Knowing the session to stop
  // costs one more round trip, paid only by calls that can be cancelled.
  boost::asio::awaitable<Result<std::vector<RowMap>, ZantoriaError>> execute_raw(std::string sql);
  boost::asio::awaitable<Result<std::vector<RowMap>, ZantoriaError>> execute_raw_params(
      std::string sql, std::vector<core::Value> params);
  // execute_raw_params on the lightweight pool when there is one, else the
  // primary.
  boost::asio::awaitable<Result<std::vector<RowMap>, ZantoriaError>> execute_lightweight(
      std::string sql, std::vector<core::Value> params = {});
  // The rows the statement changed, as the driver counts them.
  boost::asio::awaitable<Result<std::uint64_t, ZantoriaError>> execute_raw_params_affected(
      std::string sql, std::vector<core::Value> params);

  // Runs each statement in order on one checked-out connection (autocommit,
  // no transaction) and stops after the first failure, which is reported in
  // its outcome and logged (WARN "DDL statement failed in batch"). Fails
  // only when no connection could be had.
  boost::asio::awaitable<Result<std::vector<DdlStatementOutcome>, ZantoriaError>> execute_ddl_batch(
      std::vector<std::string> statements);
  // The tables' DDL (statements in model order) as one batch; the first
  // failed statement gives ZantoriaError::DdlFailed "create_tables failed:
  // <redacted driver text>" with that statement.
  boost::asio::awaitable<Result<void, ZantoriaError>> create_tables(std::vector<std::string> ddl);
  // The same for every registered model's statements (build_create_table_sql),
  // in registration order.
  boost::asio::awaitable<Result<void, ZantoriaError>> create_tables();

  // Registers a model under the deployment classification policy, stamped
  // with this connection's dialect and default PgTypeMode (the config's
  // pg_type_mode); see ModelRegistry::register_model. Touches no database.
  // Gives the registered copy.
  Result<std::shared_ptr<const ModelDefinition>, ZantoriaError> register_model(ModelDefinition model);
  // The policy later registrations are checked against.
  void set_classification_policy(DeploymentClassificationPolicy policy) { registry_.set_policy(std::move(policy)); }
  std::vector<std::shared_ptr<const ModelDefinition>> models() const { return registry_.models(); }
  ModelRegistry& model_registry() noexcept { return registry_; }
  // Puts the eleven generated node types of every registered model into
  // `registry`, model by model in registration order; `calls` is where
  // their runs find the caller's bypass authority and clearance (null:
  // every bypass denied, clearance Public). A model that fails (its checks,
  // a type name already in the registry, an exception) is logged (WARN
  // "skipping node registration for model due to failure") and reported in
  // its line; the others go on. Policy entries naming no registered model
  // are warned about once per call (policy_entry_inert, names fingerprinted
  // with a suggestion). Never fails as a whole. The object must be owned by
  // a shared_ptr (connect gives it so): every node holds it.
  std::vector<NodeRegistrationOutcome> register_nodes(core::NodeRegistry& registry,
                                                      std::shared_ptr<const crud::CallContextSource> calls = nullptr);
  // The CREATE TABLE and CREATE INDEX statements of a resolved model.
  static Result<std::vector<std::string>, ZantoriaError> build_create_table_sql(const ModelDefinition& model) {
    return zantoria::build_create_table_sql(model);
  }

  // Checks a connection out of the primary pool for `f(Connection&)`, run on
  // the pool's threads, and records the wait (and a failed checkout) in the
  // pool acquire metrics. Gives f's result, or the driver's error when no
  // connection could be had (f not called).
  template <class F>
  auto acquire(F f) -> boost::asio::awaitable<std::invoke_result_t<F&, common::sql::Connection&>>;
  // The same for a thread of the caller's own: a lease of a primary
  // connection.
  Result<Pool::Lease, common::sql::SqlError> acquire_blocking();

  // Stops the background tasks and closes the pools, in this order: the
  // pool monitor and the leak scan (waiting until each task has ended), the
  // lightweight pool, the credential refresh and replica health tasks
  // (cancelled, not waited for), the replica pool, then the primary pool
  // when this object owns it. Each pool close waits until every connection
  // lent from it is back, so a connection still held keeps close waiting
  // there. Never fails; any number of times and concurrently (each task is
  // stopped by exactly one call).
  boost::asio::awaitable<void> close();

  // The leak detector connect built (none in test mode or with a threshold
  // of 0); stays after close.
  std::shared_ptr<LeakDetector> leak_detector() const;
  bool has_leak_scan_task() const;
  bool has_pool_monitor() const;
  // The pool monitor's latest sample while it runs.
  std::optional<PoolMetrics> pool_metrics() const;

  // Transactions on the primary pool (transaction/): no reservoir gate.
  boost::asio::awaitable<Result<ZantoriaTransaction, ZantoriaError>> begin_transaction();
  boost::asio::awaitable<Result<ZantoriaTransaction, ZantoriaError>> begin_transaction_with_tenant(
      std::string tenant_id);
  // Row streams on the primary pool (stream/), behind the reservoir gate.
  // The calling thread's reservoir binding is read when these are called,
  // not where the returned awaitable later runs.
  boost::asio::awaitable<Result<RowStream, ZantoriaError>> stream(std::string sql, std::vector<core::Value> params,
                                                                  std::uint64_t batch_size = 1000);
  boost::asio::awaitable<Result<RowStream, ZantoriaError>> stream_keyset(std::string sql, std::string key_column,
                                                                         std::vector<core::Value> params,
                                                                         std::uint64_t batch_size = 1000);

  // The reservoir identity, set at most once (reservoir::IdentitySlot).
  Result<void, ZantoriaError> set_reservoir_identity(std::string identity) {
    return reservoir_identity_.set(std::move(identity));
  }
  std::optional<std::string> reservoir_identity() const { return reservoir_identity_.get(); }

  // The query cache connect built when the config enables it (else null),
  // a second store of the same shape, and the database's cache namespace.
  const std::shared_ptr<cache::InMemoryCacheBackend>& cache_backend() const noexcept { return cache_backend_; }
  const std::shared_ptr<cache::InMemoryCacheBackend>& query_cache() const noexcept { return query_cache_; }
  const std::string& cache_key() const noexcept { return cache_key_; }

  Zantoria(const Zantoria&) = delete;
  Zantoria& operator=(const Zantoria&) = delete;
  // Release without close: signals the tasks to stop and, when the
  // releasing thread runs inside a runtime, closes the pools this object is
  // responsible for (lightweight, replica, primary when owned) one after
  // another in a task on that runtime; elsewhere they just go with their
  // last reference.
  ~Zantoria();

 private:
  Zantoria() = default;
  Result<std::string, ZantoriaError> translate(std::string_view sql) const;
  // Starts the replica health and credential refresh tasks on `executor`.
  void start_background_tasks(const boost::asio::any_io_executor& executor);
  // The pool monitor (every 5 s) and the leak scan, as the config asks.
  void start_pool_watchers(const boost::asio::any_io_executor& executor,
                           const std::shared_ptr<common::async::Clock>& clock);
  boost::asio::awaitable<Result<std::vector<RowMap>, ZantoriaError>> fetch_rows(std::shared_ptr<Pool> pool,
                                                                                std::string sql,
                                                                                std::vector<core::Value> params);
  // pool->run(f), stopping the running statement on the server when the
  // awaiting coroutine is cancelled.
  template <class T>
  boost::asio::awaitable<Result<T, ZantoriaError>> run_cancellable(
      std::shared_ptr<Pool> pool, std::function<Result<T, ZantoriaError>(common::sql::Connection&)> f);

  // The owner of the io_context the background tasks run on
  // (common/async/runtime_owner.hpp), taken when they start. Declared
  // first, so it goes last: the signals that end the tasks, sent as this
  // object goes, still find that io_context whoever held this object last
  // (a generated node, an express object, an engine).
  std::shared_ptr<const void> runtime_owner_;
  ZantoriaConfig config_;
  DatabaseDialect dialect_ = DatabaseDialect::Sqlite;
  std::uint32_t primary_max_ = 0;
  std::shared_ptr<Pool> pool_;
  std::shared_ptr<Pool> lightweight_pool_;
  std::shared_ptr<Pool> replica_pool_;
  std::shared_ptr<std::atomic<bool>> replica_healthy_ = std::make_shared<std::atomic<bool>>(false);
  // Cancelled when the record goes: ends its background tasks.
  common::async::CancellationToken tasks_stop_;
  bool replica_health_task_ = false;
  bool credential_refresh_task_ = false;
  bool owns_pool_ = true;
  // The pool monitor and leak scan of connect; emptied by close.
  mutable std::mutex task_slots_mu_;
  std::optional<PoolMonitorHandle> pool_monitor_;
  std::optional<LeakDetectorHandle> leak_scan_;
  std::shared_ptr<LeakDetector> leak_detector_;
  ModelRegistry registry_;
  reservoir::IdentitySlot reservoir_identity_;
  std::shared_ptr<cache::InMemoryCacheBackend> cache_backend_;
  std::shared_ptr<cache::InMemoryCacheBackend> query_cache_;
  std::string cache_key_;
  std::shared_ptr<pg_any_decode::ShapeCache> shapes_ = std::make_shared<pg_any_decode::ShapeCache>();
};

template <class F>
auto Zantoria::acquire(F f) -> boost::asio::awaitable<std::invoke_result_t<F&, common::sql::Connection&>> {
  const auto start = std::chrono::steady_clock::now();
  bool reached = false;
  // Named before the await: g++ 12 can destroy a lambda temporary built
  // inside a co_await expression twice.
  auto timed = [&reached, start, fn = std::move(f)](common::sql::Connection& conn) mutable {
    observability::record_pool_acquire_metrics(std::chrono::steady_clock::now() - start, true);
    reached = true;
    return fn(conn);
  };
  auto result = co_await pool_->run(std::move(timed));
  if (!reached) observability::record_pool_acquire_metrics(std::chrono::steady_clock::now() - start, false);
  co_return result;
}

}  // namespace quorvel::zantoria
