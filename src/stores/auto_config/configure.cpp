/*
 * Builds a Runtime whose stores match the level an InfraConfig selects, and returns it with the
 * worker identity and, for several workers, a task queue. Control enters at configure, which reads
 * the environment and passes the result to configure_full. That coroutine hands the in-memory and
 * SQLite levels to a local builder and returns early; for a shared database it checks the
 * settings, opens one pool, ensures the schema and then builds the stores on it. The runtime comes
 * last, so a failing step yields an error and no half-built runtime.
 */
#include "stores/auto_config/configure.hpp"

#include <cstdint>
#include <limits>
#include <utility>

#include "common/log.hpp"
#include "common/sql/pool.hpp"
#include "core/store_api/store_log.hpp"
#include "stores/checkpoint/in_memory_checkpoint_store.hpp"
#include "stores/checkpoint/postgres_checkpoint_store.hpp"
#include "stores/checkpoint/sqlite_checkpoint_store.hpp"
#include "stores/dead_letter/dead_letter_queue_sql.hpp"
#include "stores/dead_letter/in_memory_dead_letter_queue.hpp"
#include "stores/execution/execution_store_sql.hpp"
#include "stores/execution/in_memory_execution_store.hpp"
#include "stores/idempotency/idempotency_store_sql.hpp"
#include "stores/idempotency/in_memory_idempotency_store.hpp"
#include "stores/saga/in_memory_saga_store.hpp"
#include "stores/saga/saga_store_sql.hpp"
#include "stores/task_queue/sql_task_queue.hpp"

namespace quorvel::stores {

namespace sql = common::sql;
using core::store_log::kInfraConfigTarget;

namespace {

constexpr std::string_view kMaxConnectionsEnv = "QUORVEL_DB_MAX_CONNECTIONS";
constexpr std::string_view kVisibilityTimeoutEnv = "QUORVEL_VISIBILITY_TIMEOUT_SECS";
constexpr std::uint32_t kDefaultMaxConnections = 10;
constexpr std::size_t kInMemoryExecutionCapacity = 10000;
constexpr std::size_t kInMemoryDlqCapacity = 1000;
constexpr std::size_t kSqlDlqCapacity = 10000;

// The names serve the start-up log entry alone; the empty view after the switch covers a value
// outside the enumerators.
std::string_view policy_variant(core::CheckpointPolicy policy) noexcept {
  switch (policy) {
    case core::CheckpointPolicy::Never: return "Never";
    case core::CheckpointPolicy::PerLevel: return "PerLevel";
    case core::CheckpointPolicy::PerNode: return "PerNode";
  }
  return {};
}

// Any kind other than ExecutionScoped is logged as None, which is enough here because
// parsed_idempotency yields just these two strategies.
std::string_view strategy_variant(const core::IdempotencyKeyStrategy& strategy) noexcept {
  return strategy.kind() == core::IdempotencyKeyStrategy::Kind::ExecutionScoped ? "ExecutionScoped" : "None";
}

// The in-memory stores shared by the two local levels (the checkpoint store
// aside).
void fill_in_memory_stores(core::RuntimeStores& stores) {
  // stores.checkpoint is left untouched, so each caller has to set it itself before the stores are
  // moved into a Runtime.
  stores.execution = std::make_shared<InMemoryExecutionStore>(kInMemoryExecutionCapacity);
  stores.dead_letter = std::make_shared<InMemoryDeadLetterQueue>(kInMemoryDlqCapacity);
  stores.idempotency = std::make_shared<InMemoryIdempotencyStore>();
  stores.saga = std::make_shared<InMemorySagaStore>();
}

// Shared by both ensure_schema calls in configure_full, so either failure reads the same to the
// caller.
InfraError schema_error(const std::string& text) { return InfraError::database("schema error: " + text); }

}  // namespace

core::RuntimeConfig infra_runtime_config(const InfraConfig& config) {
  core::RuntimeConfig runtime_config;
  // Node concurrency follows the CPUs of this machine, not config.workers, which only takes part
  // in choosing the level and in the logs.
  runtime_config.max_concurrent_nodes = core::available_cpus();
  runtime_config.checkpoint_policy = config.parsed_checkpoint_policy();
  runtime_config.idempotency_strategy = config.parsed_idempotency();
  return runtime_config;
}

std::string local_file_path(std::string_view url) {
  constexpr std::string_view kScheme = "sqlite:";
  if (url.starts_with(kScheme)) url.remove_prefix(kScheme.size());
  while (url.starts_with("//")) url.remove_prefix(2);
  return std::string(url);
}

std::shared_ptr<core::Runtime> build_in_memory_runtime(core::RuntimeConfig runtime_config,
                                                       std::shared_ptr<const core::NodeRegistry> registry) {
  core::RuntimeStores stores;
  stores.checkpoint = std::make_shared<InMemoryCheckpointStore>(common::async::system_clock());
  fill_in_memory_stores(stores);
  auto runtime = std::make_shared<core::Runtime>(std::move(runtime_config), std::move(registry), std::move(stores));
  common::log::info(kInfraConfigTarget, "Level 0 (in-memory): all stores configured");
  return runtime;
}

Result<std::shared_ptr<core::Runtime>, core::StoreError> build_local_file_runtime(
    core::RuntimeConfig runtime_config, std::shared_ptr<const core::NodeRegistry> registry, std::string_view url) {
  const std::string path = local_file_path(url);
  // The file is opened before any other store is created, so a failure returns with nothing to
  // undo.
  auto opened = SqliteCheckpointStore::open(path);
  if (!opened) return Err(core::StoreError::storage(std::move(opened).error()));
  core::RuntimeStores stores;
  stores.checkpoint = std::shared_ptr<SqliteCheckpointStore>(std::move(opened).value());
  common::log::info(kInfraConfigTarget, "SQLite checkpoint store opened", {{"path", path}});
  fill_in_memory_stores(stores);
  auto runtime = std::make_shared<core::Runtime>(std::move(runtime_config), std::move(registry), std::move(stores));
  common::log::info(kInfraConfigTarget, "Level 0.5 (local file): stores configured");
  return runtime;
}

boost::asio::awaitable<Result<ConfiguredInfra, InfraError>> configure_full(
    InfraConfig config, std::shared_ptr<const core::NodeRegistry> registry, EnvLookup env) {
  // Fixed once here, and every later branch tests this value. An in-memory or local-file result
  // returns before the pool settings are read, so a bad connection limit cannot fail those levels.
  const InfraLevel level = config.level();
  core::RuntimeConfig runtime_config = infra_runtime_config(config);
  common::log::info(kInfraConfigTarget, "quorvel infrastructure auto-configured",
                    {{"level", std::string(description(level))},
                     {"checkpoint_policy", std::string(policy_variant(runtime_config.checkpoint_policy))},
                     {"idempotency", std::string(strategy_variant(runtime_config.idempotency_strategy))},
                     {"workers", std::to_string(config.workers)},
                     {"worker_id", config.worker_id}});

  ConfiguredInfra out;
  out.level = level;
  // Copied rather than moved, because the task queue and the log calls further down still read
  // config.worker_id.
  out.worker_id = config.worker_id;

  if (level == InfraLevel::InMemory) {
    out.runtime = build_in_memory_runtime(std::move(runtime_config), std::move(registry));
    co_return out;
  }
  if (level == InfraLevel::LocalFile) {
    // Dereferencing is sound because level() gives LocalFile only when a URL is set. The builder
    // takes a view of it, which stays valid since config lives in this coroutine's frame.
    auto runtime = build_local_file_runtime(std::move(runtime_config), std::move(registry), *config.database_url);
    if (!runtime) co_return Err(InfraError::checkpoint(std::move(runtime).error()));
    out.runtime = std::move(runtime).value();
    co_return out;
  }

  auto max_connections_set = env_unsigned(env, kMaxConnectionsEnv, std::numeric_limits<std::uint32_t>::max());
  if (!max_connections_set) co_return Err(std::move(max_connections_set).error());
  // The cast cannot truncate: env_unsigned has already refused anything above the 32-bit maximum.
  // An unset or empty variable gives 10.
  const auto max_connections = static_cast<std::uint32_t>(max_connections_set->value_or(kDefaultMaxConnections));
  if (max_connections == 0) {
    // A pool of no connections would make every store call wait out its
    // acquire timeout; refuse the setting instead.
    co_return Err(InfraError::config(std::string(kMaxConnectionsEnv) + " must be at least 1, got 0"));
  }
  // Read before anything is opened, so a refused value leaves no tables behind.
  std::uint64_t visibility = SqlxTaskQueue::kDefaultVisibilityTimeoutSecs;
  // A SharedState run has no queue, so the visibility variable is not even read there and a
  // malformed value in it goes unnoticed.
  if (level == InfraLevel::MultiWorker) {
    auto visibility_set = env_unsigned(env, kVisibilityTimeoutEnv, std::numeric_limits<std::uint64_t>::max());
    if (!visibility_set) co_return Err(std::move(visibility_set).error());
    // Passing the current value as the fallback keeps the queue's default when the variable is
    // unset or empty.
    visibility = visibility_set->value_or(visibility);
  }
  sql::PoolOptions options;
  options.max_connections = max_connections;
  auto opened = sql::Pool::open(*config.database_url, options);
  // The URL goes along with the driver's error so that it can be masked in the message.
  if (!opened) co_return Err(InfraError::from_driver_error(opened.error(), *config.database_url));
  std::shared_ptr<sql::Pool> pool = std::move(opened).value();

  // Must finish before the stores below are built, as they work on the tables it sets up.
  if (auto made = co_await ensure_schema(pool); !made) co_return Err(schema_error(made.error()));

  core::RuntimeStores stores;
  // The dead-letter queue's construction runs the shared schema once more.
  if (auto made = co_await ensure_schema(pool); !made) co_return Err(schema_error(made.error()));
  stores.dead_letter = std::make_shared<PostgresDlq>(pool, kSqlDlqCapacity);
  stores.saga = std::make_shared<PostgresSagaStore>(pool);
  stores.checkpoint = std::make_shared<PostgresCheckpointStore>(pool);
  stores.execution = std::make_shared<PostgresExecutionStore>(pool);
  // Unlike the four stores above, this one is opened asynchronously and can fail, so its result is
  // checked before it joins the others.
  auto idempotency = co_await PostgresIdempotencyStore::open(pool);
  if (!idempotency) co_return Err(InfraError::database(core::idempotency_schema_init_failed(idempotency.error())));
  stores.idempotency = std::move(idempotency).value();

  if (level == InfraLevel::MultiWorker) {
    auto queue = std::make_shared<SqlxTaskQueue>(pool, config.worker_id, visibility);
    // The queue reaches the result only after initialize succeeds; on failure the coroutine
    // returns and the local queue, stores and pool handle are released.
    if (auto ready = co_await queue->initialize(); !ready) {
      co_return Err(InfraError::database("task queue schema initialization failed: " + ready.error().to_string()));
    }
    core::store_log::level2_task_queue_configured(description(level), config.worker_id, config.workers, visibility);
    out.task_queue = std::move(queue);
  }
  core::store_log::database_stores_configured(description(level), config.worker_id, config.workers);

  // registry and runtime_config are moved here for the first time on this path, since the branches
  // that moved them earlier have returned.
  out.runtime = std::make_shared<core::Runtime>(std::move(runtime_config), std::move(registry), std::move(stores));
  co_return out;
}

boost::asio::awaitable<Result<std::shared_ptr<core::Runtime>, InfraError>> configure(
    std::shared_ptr<const core::NodeRegistry> registry) {
  auto config = InfraConfig::from_env();
  if (!config) co_return Err(std::move(config).error());
  // The third argument is left to its default, so the shared levels read their extra variables
  // from the process environment too.
  auto configured = co_await configure_full(std::move(config).value(), std::move(registry));
  if (!configured) co_return Err(std::move(configured).error());
  // The level, worker id and task queue are dropped here. A caller that needs the queue at
  // MultiWorker has to use configure_full.
  co_return std::move(configured->runtime);
}

}  // namespace quorvel::stores
