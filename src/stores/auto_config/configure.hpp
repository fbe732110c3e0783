// Infrastructure auto-configuration: turns an InfraConfig (usually read from
// the environment) into a ready Runtime with its durable stores attached.
//
//   InMemory     every store in memory (executions capped at 10000, dead
//                letters at 1000)
//   LocalFile    checkpoints in a local SQLite file, the rest in memory
//   SharedState  every store on the shared SQL database (dead letters
//                capped at 10000), one pool for all of them
//   MultiWorker  as SharedState, plus an initialised SqlxTaskQueue over
//                the same pool
//
// On the shared levels configure_full also reads QUORVEL_DB_MAX_CONNECTIONS
// (the pool's limit: unsigned 32-bit, optional "+", default 10 when unset or
// empty) and, at MultiWorker, QUORVEL_VISIBILITY_TIMEOUT_SECS (unsigned
// 64-bit, default 1800), both through env_unsigned: a value that is not a
// number (blanks included), too large or not UTF-8 is refused as "invalid
// config: <VARIABLE> ...", and so is a limit of 0. Opening the pool opens its
// first connection on the calling thread.
//
// Log events (target quorvel_core::infra_config): INFO "quorvel
// infrastructure auto-configured" (level, checkpoint_policy, idempotency,
// workers, worker_id) before anything is opened, then per level "Level 0
// (in-memory): all stores configured"; "SQLite checkpoint store opened"
// (path) and "Level 0.5 (local file): stores configured"; "Level 2
// (multi-worker): task queue and worker config created" and "database-backed
// stores configured".
//
// Errors (InfraError): Config for a refused setting (configure also gives
// the errors of InfraConfig::from_env); Checkpoint with the local file's
// error; Database from the pool ("database error: <driver text, URLs
// masked>"), "schema error: <t>", "idempotency schema initialization failed:
// <t>", "task queue schema initialization failed: <t>". On a failure
// everything built so far is dropped. No call keeps state; concurrent calls
// share only the database.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "core/runtime/runtime.hpp"
#include "stores/auto_config/infra_config.hpp"
#include "stores/sql_support/infra_schema.hpp"

namespace quorvel::core {
class NodeRegistry;
}

namespace quorvel::stores {

class SqlxTaskQueue;

struct ConfiguredInfra {
  std::shared_ptr<core::Runtime> runtime;
  InfraLevel level = InfraLevel::InMemory;
  std::string worker_id;
  std::shared_ptr<SqlxTaskQueue> task_queue;  // MultiWorker only
};

// The defaults of the runtime configuration with the three fields the
// environment decides: max_concurrent_nodes (the CPUs available), the
// checkpoint policy and the idempotency strategy.
core::RuntimeConfig infra_runtime_config(const InfraConfig& config);

// The file path of a "sqlite:" URL: the prefix and then every leading "//"
// removed ("sqlite:///var/q.db" -> "/var/q.db", "sqlite::memory:" -> ":memory:").
std::string local_file_path(std::string_view url);

// `env` answers the two variables read on the shared levels.
boost::asio::awaitable<Result<ConfiguredInfra, InfraError>> configure_full(
    InfraConfig config, std::shared_ptr<const core::NodeRegistry> registry, EnvLookup env = process_env);

// configure_full(InfraConfig::from_env(), registry), keeping only the runtime;
// a refused environment fails before anything is opened.
boost::asio::awaitable<Result<std::shared_ptr<core::Runtime>, InfraError>> configure(
    std::shared_ptr<const core::NodeRegistry> registry);

// The InMemory level.
std::shared_ptr<core::Runtime> build_in_memory_runtime(core::RuntimeConfig runtime_config,
                                                       std::shared_ptr<const core::NodeRegistry> registry);

// The LocalFile level on the checkpoint file of `url` (a "sqlite:" URL);
// Storage with the file's error when it cannot be opened.
Result<std::shared_ptr<core::Runtime>, core::StoreError> build_local_file_runtime(
    core::RuntimeConfig runtime_config, std::shared_ptr<const core::NodeRegistry> registry, std::string_view url);

}  // namespace quorvel::stores
