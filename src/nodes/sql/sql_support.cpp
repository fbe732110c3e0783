/*
 * Keeps two process-wide tables, connection pools by key and open transactions by id, and holds
 * the steps that bind values, turn driver errors into node errors and give connections back. Table
 * calls hold their mutex for the map operation alone and hand out shared pointers, so an entry
 * taken out of a table is released after the lock is gone. Giving back pinned connections and
 * closing a database pool go through offload to a four-thread pool. Closing first takes the pool's
 * pinned transactions out of their table and releases them.
 */
#include "nodes/sql/sql_support.hpp"

#include <algorithm>
#include <mutex>

#include "common/log.hpp"
#include "common/redact/driver_error.hpp"
#include "common/uuid.hpp"
#include "core/value/json_writer.hpp"

namespace quorvel::nodes::sql {

PoolHandle PoolRegistry::get(std::string_view key) const {
  std::shared_lock lock(mutex_);
  auto it = pools_.find(std::string(key));
  return it == pools_.end() ? nullptr : it->second;
}

Result<PoolHandle, std::string> PoolRegistry::insert(const std::string& key, PoolHandle pool) {
  std::unique_lock lock(mutex_);
  auto it = pools_.find(key);
  // The key is looked up before the capacity check, so replacing works on a full registry: with a
  // limit of 64 and 64 pools held, a known key still swaps its handle while a 65th key is refused.
  // The old handle goes to the caller and is not closed here.
  if (it != pools_.end()) return std::exchange(it->second, std::move(pool));
  if (pools_.size() >= max_pools_) {
    return Err("pool registry capacity exceeded (max " + std::to_string(max_pools_) + " pools)");
  }
  pools_.emplace(key, std::move(pool));
  return PoolHandle();
}

PoolHandle PoolRegistry::remove(std::string_view key) {
  std::unique_lock lock(mutex_);
  auto it = pools_.find(std::string(key));
  if (it == pools_.end()) return nullptr;
  // Moved out before the erase, so if this is the last reference the caller drops it and no pool
  // destructor runs under the lock.
  PoolHandle removed = std::move(it->second);
  pools_.erase(it);
  return removed;
}

std::size_t PoolRegistry::size() const {
  std::shared_lock lock(mutex_);
  return pools_.size();
}

std::shared_ptr<PoolRegistry> process_pool_registry() {
  // Never destroyed: pools registered by any run stay reachable until exit,
  // and no destructor runs against pool threads during static teardown.
  static auto* registry = new std::shared_ptr<PoolRegistry>(std::make_shared<PoolRegistry>());
  return *registry;
}

std::shared_ptr<PoolRegistry> pool_registry_for(const core::ExecutionContext&) { return process_pool_registry(); }

core::NodeError no_pool_error(std::string_view key) {
  return core::NodeError::execution_failed("no pool registered under key '" + std::string(key) + "'");
}

std::string redacted(const csql::SqlError& error) { return common::redact::redact_db_error(error); }

core::NodeError driver_failure(std::string prefix, const csql::SqlError& error) {
  std::string text = redacted(error);
  auto source = core::source_text(text);
  return core::NodeError::execution_failed(std::move(prefix) + text, std::move(source));
}

Result<void, csql::SqlError> bind_value(csql::Statement& stmt, int index, const core::Value& value) {
  // Untyped, so that PostgreSQL takes the NULL for a column of any type
  // (a text-typed NULL is refused by a numeric column).
  if (value.is_null()) return stmt.bind_null(index);
  if (const bool* b = value.as_bool()) return stmt.bind_bool(index, *b);
  if (const std::int64_t* i = value.as_integer()) return stmt.bind_int64(index, *i);
  if (const double* d = value.as_float()) return stmt.bind_float64(index, *d);
  if (const auto* s = value.as_string()) return stmt.bind_text(index, s->view());
  if (const auto* bytes = value.as_bytes()) return stmt.bind_bytes(index, bytes->view());
  return stmt.bind_text(index, core::json::write(value));
}

// Pinned statements, pool closing and the stops of abandoned batches share these four threads, so
// a fifth job queues until one returns. The pool is never destroyed, so exit does not join its
// threads.
boost::asio::thread_pool& blocking_pool() {
  static auto* pool = new boost::asio::thread_pool(4);
  return *pool;
}

boost::asio::awaitable<void> release_pinned(std::vector<std::shared_ptr<PinnedTransaction>> txns) {
  if (txns.empty()) co_return;
  auto release = [txns = std::move(txns)]() mutable {
    for (auto& txn : txns) {
      // Waits for a statement still running on this connection. Whoever holds the same pointer and
      // locks it later finds the lease empty.
      std::lock_guard use(txn->use);
      txn->lease.reset();
    }
    // offload keeps the result in an optional, which cannot hold void, so the job returns a dummy
    // value.
    return 0;
  };
  co_await offload(std::move(release));
}

boost::asio::awaitable<void> close_pool(PoolHandle pool) {
  if (!pool) co_return;
  co_await release_pinned(PinnedTransactions::instance().take_all_of(pool.get()));
  auto close = [pool]() {
    pool->close();
    return 0;
  };
  co_await offload(std::move(close));
}

boost::asio::awaitable<Result<void, core::ResourceError>> PoolResource::close() {
  common::log::debug(kResourceTarget, "Closing pool resource", {{"pool_key", pool_key_}});
  co_await close_pool(pool_);
  (void)registry_->remove(pool_key_);
  co_return Result<void, core::ResourceError>();
}

PinnedTransactions& PinnedTransactions::instance() {
  static auto* table = new PinnedTransactions();
  return *table;
}

bool PinnedTransactions::put(const std::string& id, std::shared_ptr<PinnedTransaction> txn) {
  std::lock_guard lock(mutex_);
  if (entries_.size() >= kMaxEntries) return false;
  txn->last_used = std::chrono::steady_clock::now();
  entries_.emplace(id, std::move(txn));
  return true;
}

// Counts as a use: a hit restarts the idle time. The entry stays in the table, and another caller
// may end the transaction meanwhile, so check the lease under its use mutex.
std::shared_ptr<PinnedTransaction> PinnedTransactions::find(std::string_view id) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(std::string(id));
  if (it == entries_.end()) return nullptr;
  it->second->last_used = std::chrono::steady_clock::now();
  return it->second;
}

// Lookup and erase share one lock, so of two callers ending the same id one gets the entry and the
// other null.
std::shared_ptr<PinnedTransaction> PinnedTransactions::take(std::string_view id) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(std::string(id));
  if (it == entries_.end()) return nullptr;
  auto txn = std::move(it->second);
  entries_.erase(it);
  return txn;
}

std::vector<std::shared_ptr<PinnedTransaction>> PinnedTransactions::take_all_of(const csql::Pool* pool) {
  std::vector<std::shared_ptr<PinnedTransaction>> out;
  std::lock_guard lock(mutex_);
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->second->pool.get() == pool) {
      out.push_back(std::move(it->second));
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
  return out;
}

std::vector<std::shared_ptr<PinnedTransaction>> PinnedTransactions::take_expired() {
  std::vector<std::shared_ptr<PinnedTransaction>> out;
  // With the limit of 300 seconds, an entry last used 301 seconds ago goes and one used 299
  // seconds ago stays.
  const auto cutoff = std::chrono::steady_clock::now() - kIdleLimit;
  std::lock_guard lock(mutex_);
  for (auto it = entries_.begin(); it != entries_.end();) {
    // last_used is only written under this lock (put and find).
    if (it->second->last_used < cutoff) {
      out.push_back(std::move(it->second));
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
  return out;
}

std::size_t PinnedTransactions::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

std::string new_transaction_id() { return "txn_" + common::uuid_v4(); }

}  // namespace quorvel::nodes::sql
