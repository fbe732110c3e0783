// SchemaCache: the inspector's table list, column lists and index lists kept
// in memory, so repeated schema questions do not reach the database.
//
//   SchemaCache cache(std::chrono::seconds(60));
//   auto tables = co_await cache.get_tables(db);  // a query the first time
//
// The cache is keyed by table name only and is not bound to a database: a
// lookup consults the database it is given only on a miss, so one cache
// asked about two databases answers the second from the first's entries
// while they are fresh. Without a ttl entries never expire; a ttl of zero
// sends every lookup to the database. Staleness is judged at lookup time on
// the clock's steady time; nothing expires in the background.
//
// Thread-safe: each of the three stores has its own mutex, held only to copy
// or store a list, never across a database call. Two concurrent misses of
// one key both fetch and the later store wins. A failed fetch changes
// nothing (a stale entry stays where it was).
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/async/clock.hpp"
#include "zantoria/inspector/inspector.hpp"

namespace quorvel::zantoria {

class SchemaCache {
 public:
  using Db = std::shared_ptr<Zantoria>;

  // Entries never expire.
  SchemaCache();
  explicit SchemaCache(std::optional<std::chrono::nanoseconds> ttl,
                       std::shared_ptr<const common::async::Clock> clock = nullptr);
  static SchemaCache with_ttl(std::chrono::nanoseconds ttl) { return SchemaCache(ttl); }

  boost::asio::awaitable<Result<std::vector<std::string>, ZantoriaError>> get_tables(Db db);
  // The columns of ZantoriaInspector::table_info (a miss runs its row count
  // too). A table without columns gives NotFound "table <table> does not
  // exist or has no columns", the name as given, unquoted.
  boost::asio::awaitable<Result<std::vector<ColumnInfo>, ZantoriaError>> get_columns(Db db, std::string table);
  boost::asio::awaitable<Result<std::vector<IndexInfo>, ZantoriaError>> get_indexes(Db db, std::string table);

  // Forgets everything.
  void invalidate();
  // Forgets the table's columns and indexes, and the table list.
  void invalidate_table(const std::string& table);

  std::optional<std::chrono::nanoseconds> ttl() const { return ttl_; }

 private:
  template <class T>
  struct Entry {
    T value;
    common::async::SteadyTime stored;
  };
  template <class T>
  struct Store {
    std::mutex mutex;
    std::unordered_map<std::string, Entry<T>> entries;  // the table list under ""
  };

  bool fresh(common::async::SteadyTime stored) const;
  template <class T>
  std::optional<T> lookup(Store<T>& store, const std::string& key) const;
  template <class T>
  void store(Store<T>& store, const std::string& key, const T& value) const;

  std::optional<std::chrono::nanoseconds> ttl_;
  std::shared_ptr<const common::async::Clock> clock_;
  // Behind shared pointers so the cache can be moved while no lookup runs.
  std::shared_ptr<Store<std::vector<std::string>>> tables_;
  std::shared_ptr<Store<std::vector<ColumnInfo>>> columns_;
  std::shared_ptr<Store<std::vector<IndexInfo>>> indexes_;
};

}  // namespace quorvel::zantoria
