// What the three SQL node types share: the registry of pools by key, the
// resource that closes a pool with the runtime, the table of transactions
// opened by a separate `begin`, parameter binding, and driver errors turned
// into node errors (always through the redaction helpers).
//
// Thread safety: every function and class here is safe to use from several
// threads at once. The registry's lock is held for one map operation only,
// never across a wait; blocking driver calls run on the pools' own threads
// or on the small blocking pool below, never on a runtime thread.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "common/sql/pool.hpp"
#include "core/node/node_error.hpp"
#include "core/resource/resource.hpp"
#include "core/value/value.hpp"

namespace quorvel::core {
class ExecutionContext;
}

namespace quorvel::nodes::sql {

namespace csql = common::sql;

inline constexpr std::string_view kCategory = "sql";
inline constexpr std::string_view kConnectionTarget = "quorvel_nodes::sql::database_connection";
inline constexpr std::string_view kResourceTarget = "quorvel_nodes::sql::pool_resource";
inline constexpr std::string_view kQueryTarget = "quorvel_nodes::sql::sql_query";
inline constexpr std::string_view kTransactionTarget = "quorvel_nodes::sql::sql_transaction";

using PoolHandle = std::shared_ptr<csql::Pool>;

// Pools by key (byte-for-byte, case-sensitive), at most max_pools keys.
class PoolRegistry {
 public:
  static constexpr std::size_t kDefaultMaxPools = 64;

  explicit PoolRegistry(std::size_t max_pools = kDefaultMaxPools) : max_pools_(max_pools) {}

  PoolHandle get(std::string_view key) const;
  // Registers `pool` under `key`. The handle it displaced (or null) on
  // success; "pool registry capacity exceeded (max N pools)" when the key is
  // new and the registry full, in which case nothing changes.
  Result<PoolHandle, std::string> insert(const std::string& key, PoolHandle pool);
  PoolHandle remove(std::string_view key);
  std::size_t size() const;
  std::size_t max_pools() const noexcept { return max_pools_; }

 private:
  const std::size_t max_pools_;
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::string, PoolHandle> pools_;
};

// The registry an execution uses: the process-wide one (64 pools, created
// on first use, never destroyed). The context carries no registry of its
// own today.
std::shared_ptr<PoolRegistry> pool_registry_for(const core::ExecutionContext& ctx);
std::shared_ptr<PoolRegistry> process_pool_registry();

// "no pool registered under key '<key>'"
core::NodeError no_pool_error(std::string_view key);

// ExecutionFailed "<prefix><redacted driver text>" whose source carries the
// same redacted text: the raw driver text never leaves the node.
core::NodeError driver_failure(std::string prefix, const csql::SqlError& error);
// The redacted display text of a driver error.
std::string redacted(const csql::SqlError& error);

// Binds `value` as parameter `index` (1-based) with its own type: null as an
// untyped NULL, arrays and objects as their compact JSON text.
Result<void, csql::SqlError> bind_value(csql::Statement& stmt, int index, const core::Value& value);

// Runs `f()` on a thread of the blocking pool and completes on the caller's
// executor. For driver calls on a connection the node holds itself (a
// pinned transaction) and for closing pools, which waits.
boost::asio::thread_pool& blocking_pool();
template <class F>
auto offload(F f) -> boost::asio::awaitable<decltype(f())> {
  using R = decltype(f());
  // co_spawn wants a default-constructible result; Result is not.
  // Named, not a temporary inside the co_await: g++ 12 destroys such a
  // temporary's captures twice.
  auto task = [f = std::move(f)]() mutable -> boost::asio::awaitable<std::optional<R>> {
    co_return std::optional<R>(f());
  };
  auto out = co_await boost::asio::co_spawn(blocking_pool().get_executor(), std::move(task), boost::asio::use_awaitable);
  co_return std::move(*out);
}

// Closes `pool` without blocking a runtime thread: first every transaction
// pinned on it is rolled back and its connection given back (close() waits
// for all lent connections), then the pool is closed.
boost::asio::awaitable<void> close_pool(PoolHandle pool);

// The ManagedResource of one registered pool: closing it closes the pool
// and removes the key from its registry.
class PoolResource final : public core::Resource {
 public:
  PoolResource(std::string pool_key, PoolHandle pool, std::shared_ptr<PoolRegistry> registry)
      : pool_key_(std::move(pool_key)), pool_(std::move(pool)), registry_(std::move(registry)) {}

  std::string_view resource_type() const noexcept override { return "quorvel::common::sql::Pool"; }
  boost::asio::awaitable<Result<void, core::ResourceError>> close() override;

  const std::string& pool_key() const noexcept { return pool_key_; }
  const PoolHandle& pool() const noexcept { return pool_; }

 private:
  std::string pool_key_;
  PoolHandle pool_;
  std::shared_ptr<PoolRegistry> registry_;
};

// A transaction opened by `begin`: its connection stays lent, pinned under
// the transaction id, until commit or rollback ends it. The pool handle is
// declared first so the lease, which points into the pool, goes first.
struct PinnedTransaction {
  PoolHandle pool;
  std::optional<csql::Pool::Lease> lease;
  std::chrono::steady_clock::time_point last_used;
  // Serialises statements on the one connection: savepoint actions with the
  // same id may arrive from concurrent executions.
  std::mutex use;
};

// The table of pinned transactions, process-wide and bounded. An entry left
// alone for longer than kIdleLimit is abandoned: the next table operation
// takes it out and rolls it back (the pool rolls back a connection given
// back inside a transaction, or closes it when that fails).
class PinnedTransactions {
 public:
  static constexpr std::size_t kMaxEntries = 256;
  static constexpr std::chrono::seconds kIdleLimit{300};

  static PinnedTransactions& instance();

  // False when the table is full of live transactions.
  bool put(const std::string& id, std::shared_ptr<PinnedTransaction> txn);
  std::shared_ptr<PinnedTransaction> find(std::string_view id);
  std::shared_ptr<PinnedTransaction> take(std::string_view id);
  // Every entry on `pool`, taken out of the table.
  std::vector<std::shared_ptr<PinnedTransaction>> take_all_of(const csql::Pool* pool);
  // Entries idle past the limit, taken out; the caller releases them off
  // the runtime's threads.
  std::vector<std::shared_ptr<PinnedTransaction>> take_expired();
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<PinnedTransaction>> entries_;
};

// Releases pinned transactions (their leases roll back on the way back to
// the pool) on the blocking pool.
boost::asio::awaitable<void> release_pinned(std::vector<std::shared_ptr<PinnedTransaction>> txns);

// "txn_" and a random version-4 UUID.
std::string new_transaction_id();

}  // namespace quorvel::nodes::sql
