/*
 * Keeps the inspector's answers in three stores, for the table list, columns and indexes, each
 * guarded by its own mutex. A get call looks in its store first; on a miss it asks
 * ZantoriaInspector with no lock held, stores the answer and returns it. Errors are not stored, so
 * the next call asks again. Entries are keyed without the Db, so one cache must serve a single
 * database.
 */
#include "zantoria/inspector/schema_cache.hpp"

#include <utility>

namespace quorvel::zantoria {

namespace {
// The table list is stored whole as a single entry, so it needs one fixed key where the other
// stores use table names.
const std::string kTablesKey;
}

SchemaCache::SchemaCache() : SchemaCache(std::nullopt) {}

// Without a ttl, entries stay until invalidated; without a clock, the system clock is used.
SchemaCache::SchemaCache(std::optional<std::chrono::nanoseconds> ttl,
                         std::shared_ptr<const common::async::Clock> clock)
    : ttl_(ttl),
      clock_(std::move(clock)),
      tables_(std::make_shared<Store<std::vector<std::string>>>()),
      columns_(std::make_shared<Store<std::vector<ColumnInfo>>>()),
      indexes_(std::make_shared<Store<std::vector<IndexInfo>>>()) {}

bool SchemaCache::fresh(common::async::SteadyTime stored) const {
  if (!ttl_) return true;
  const auto now = clock_ ? clock_->steady_now() : common::async::system_clock().steady_now();
  // A clock reading earlier than the stored instant counts as no time gone.
  const auto elapsed = now > stored ? now - stored : common::async::SteadyTime::duration::zero();
  // The limit itself counts as expired: with a ttl of 5 s, an entry stored at 10 s is served until
  // just before 15 s. A ttl of zero makes each lookup miss.
  return elapsed < *ttl_;
}

template <class T>
std::optional<T> SchemaCache::lookup(Store<T>& store, const std::string& key) const {
  std::lock_guard lock(store.mutex);
  const auto it = store.entries.find(key);
  // An expired entry stays in the map until the next store replaces it or an invalidation removes
  // it.
  if (it == store.entries.end() || !fresh(it->second.stored)) return std::nullopt;
  // Returns a copy made under the lock, so the caller's value is unaffected by later changes to
  // the store.
  return it->second.value;
}

template <class T>
void SchemaCache::store(Store<T>& store, const std::string& key, const T& value) const {
  // Read after the fetch has finished, so an entry's age runs from the arrival of the answer, not
  // from the request.
  const auto now = clock_ ? clock_->steady_now() : common::async::system_clock().steady_now();
  std::lock_guard lock(store.mutex);
  store.entries.insert_or_assign(key, Entry<T>{value, now});
}

boost::asio::awaitable<Result<std::vector<std::string>, ZantoriaError>> SchemaCache::get_tables(Db db) {
  auto stored = lookup(*tables_, kTablesKey);
  if (stored) co_return std::move(*stored);
  auto fetched = co_await ZantoriaInspector::tables(std::move(db));
  if (!fetched) co_return Err(std::move(fetched).error());
  // store copies the list, so it has to come before the move in the return. Two calls that miss
  // together both query, and the later one overwrites the entry.
  store(*tables_, kTablesKey, *fetched);
  co_return std::move(*fetched);
}

boost::asio::awaitable<Result<std::vector<ColumnInfo>, ZantoriaError>> SchemaCache::get_columns(Db db,
                                                                                                std::string table) {
  auto stored = lookup(*columns_, table);
  if (stored) co_return std::move(*stored);
  auto fetched = co_await ZantoriaInspector::table_info(std::move(db), table);
  if (!fetched) {
    // The cache's own wording names the table as given, where the
    // inspector quotes it.
    if (fetched.error().get<ZantoriaError::NotFound>() != nullptr) {
      co_return Err(ZantoriaError(ZantoriaError::NotFound{"table " + table + " does not exist or has no columns"}));
    }
    co_return Err(std::move(fetched).error());
  }
  // Only the columns are kept; the row count that table_info also fetched is discarded.
  store(*columns_, table, fetched->columns);
  co_return std::move(fetched->columns);
}

boost::asio::awaitable<Result<std::vector<IndexInfo>, ZantoriaError>> SchemaCache::get_indexes(Db db,
                                                                                               std::string table) {
  auto stored = lookup(*indexes_, table);
  if (stored) co_return std::move(*stored);
  auto fetched = co_await ZantoriaInspector::indexes(std::move(db), table);
  if (!fetched) co_return Err(std::move(fetched).error());
  // An empty list is stored too, so a table without indexes is a hit next time.
  store(*indexes_, table, *fetched);
  co_return std::move(*fetched);
}

// The locks are taken one after another and never together, so no lock order has to be kept.
void SchemaCache::invalidate() {
  {
    std::lock_guard lock(tables_->mutex);
    tables_->entries.clear();
  }
  {
    std::lock_guard lock(columns_->mutex);
    columns_->entries.clear();
  }
  std::lock_guard lock(indexes_->mutex);
  indexes_->entries.clear();
}

void SchemaCache::invalidate_table(const std::string& table) {
  {
    std::lock_guard lock(columns_->mutex);
    columns_->entries.erase(table);
  }
  {
    std::lock_guard lock(indexes_->mutex);
    indexes_->entries.erase(table);
  }
  // The table list goes as well, since the table may have been created or dropped. Columns and
  // indexes of other tables stay cached.
  std::lock_guard lock(tables_->mutex);
  tables_->entries.clear();
}

}  // namespace quorvel::zantoria
