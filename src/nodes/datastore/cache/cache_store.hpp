// CacheStore: the process-wide key-value cache of the cache nodes, with
// optional expiry on a monotonic clock.
//
// One store serves the whole process (global(), on the system clock): cache
// nodes of every registry and workflow see the same entries. Tests build
// their own store on a ManualClock. An entry is live while the clock reads
// strictly earlier than its expiry; an expiry the clock cannot represent
// means the entry never expires. There is no size limit, no eviction and no
// background expiry: an expired entry stays until a get finds it or an
// invalidation removes it, and the map never shrinks its shards.
//
// Thread safety: every member may be called from any thread. Each get, set
// and remove is atomic for its key under its shard's lock. A get that finds
// an expired entry removes it under the write lock only if it is still that
// same entry, so a value set meanwhile stays. keys_with_prefix reads one
// shard at a time and is no snapshot of the whole store.
//
// A pattern invalidation also counts keys another task removed between its
// walk and its removal.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/async/clock.hpp"
#include "core/value/value.hpp"
#include "common/async/sharded_map.hpp"

namespace quorvel::nodes::datastore {

class CacheStore {
 public:
  // `clock` must outlive the store.
  explicit CacheStore(common::async::Clock& clock);

  // The process-wide store on the system clock, made on first use.
  static CacheStore& global();

  // Stores `value` under `key`, replacing any entry; with `ttl_secs` it
  // expires that many whole seconds from now.
  void set(std::string_view key, core::Value value, std::optional<std::uint64_t> ttl_secs);

  struct Lookup {
    core::Value value;  // Null on a miss
    bool hit = false;
  };
  // A live entry's value; an expired one is removed (if unchanged) and
  // reported as a miss.
  Lookup get(std::string_view key);

  // Removes the entry, live or expired; true when there was one.
  bool remove(std::string_view key);

  // Every key that begins with `prefix` (bytewise; "" matches all), shard by
  // shard, expired entries included.
  std::vector<std::string> keys_with_prefix(std::string_view prefix) const;

 private:
  struct Entry {
    core::Value value;
    std::optional<common::async::SteadyTime> expires_at;
    std::uint64_t generation = 0;  // tells a replaced entry from the one a reader saw
  };

  common::async::Clock& clock_;
  std::atomic<std::uint64_t> generations_{0};
  common::async::ShardedMap<Entry> entries_;
};

}  // namespace quorvel::nodes::datastore
