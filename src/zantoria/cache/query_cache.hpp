// The query cache: read results kept in process memory under text keys,
// with a time to live, a soft entry limit, versioned fills and model-wide
// invalidation.
//
// Keys: "zantoria:v3:" + namespace, [tenant,] model, operation, params joined
// with ":". Every part has "%" written "%25" and ":" written "%3A" first, so
// no two distinct keys render alike (a part without either character is
// unchanged) and invalidate_model matches whole parts only.
//
// The operations complete at once under short shard locks and may run from
// any thread at the same time. Entries live in a sharded map whose shard
// and bucket hashes are keyed per cache, so keys built from request data
// cannot be made to pile into one shard; its shard locks keep a reader
// count per thread, so hits on many threads do not contend on one counter.
//
// Operations are plain synchronous calls that never wait. Key parts have `%`
// and `:` percent-escaped, and invalidate_model matches whole escaped parts,
// so the params part (last) never matches while an operation part equal to
// the model's name still does.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/async/clock.hpp"
#include "common/async/sharded_map.hpp"
#include "common/result.hpp"
#include "core/value/value.hpp"
#include "zantoria/error/error.hpp"
#include "zantoria/model/model.hpp"

namespace quorvel::common {
class DebugWriter;
}

namespace quorvel::zantoria::cache {

// The key of one cached result: the database's namespace, the tenant
// (present exactly for multi-tenant models), the model's registered name,
// the operation ("read") and its parameters (a read's record-id text).
struct QueryCacheKey {
  std::string namespace_;
  std::string model;
  std::string operation;
  std::string params;
  std::optional<std::string> tenant;

  // The key of `model`: without a tenant when the model is not multi-tenant
  // (whatever `tenant_id` says), else with `tenant_id` unchanged; a
  // multi-tenant model without one fails with TenantRequired.
  static Result<QueryCacheKey, ZantoriaError> for_model(std::string namespace_, const ModelDefinition& model,
                                                        std::string operation, std::string params,
                                                        const std::optional<std::string>& tenant_id);

  std::string render() const;
  // The same text into `out`, replacing what it held: lets a lookup reuse
  // one buffer instead of allocating a key per call.
  void render_into(std::string& out) const;
};

// "%" as "%25", ":" as "%3A"; anything else unchanged.
std::string escape_key_part(std::string_view part);

struct CacheHit {
  core::Value value;
  std::uint64_t version = 0;
};

struct SetIfOutcome {
  enum class Kind : std::uint8_t { Stored, AlreadyPresent, Skipped };
  Kind kind = Kind::Skipped;
  std::uint64_t version = 0;  // Stored: the new one; AlreadyPresent: the kept one
};

// The statistics snapshot the bindings report; this backend keeps no
// counters of its own.
struct CacheStats {
  std::uint64_t hits = 0, misses = 0, evictions = 0, entries = 0;
  double hit_rate = 0.0;
};

class InMemoryCacheBackend {
 public:
  // `ttl` zero: entries never expire. `clock` null: the system clock.
  InMemoryCacheBackend(std::chrono::nanoseconds ttl, std::size_t max_entries,
                       std::shared_ptr<common::async::Clock> clock = nullptr);

  std::optional<CacheHit> get(const QueryCacheKey& key);
  std::uint64_t set(const QueryCacheKey& key, core::Value value);
  // The read-through fill: stores without overwriting a newer entry.
  SetIfOutcome set_if(const QueryCacheKey& key, core::Value value, std::optional<std::uint64_t> expected_version);
  void invalidate(const QueryCacheKey& key);
  // Removes the model's entries: every tenant's without a tenant, only that
  // tenant's with one. Gives the count removed.
  std::size_t invalidate_model(std::string_view model, const std::optional<std::string>& tenant);

  // Counts the invalidations begun so far. A reader notes it before it
  // reads the database and fills with fill_unless_invalidated, so a row
  // read before a write cannot be cached after that write's invalidation.
  std::uint64_t invalidation_epoch() const noexcept { return invalidations_.load(std::memory_order_acquire); }
  // set_if without an expected version, except that nothing is stored
  // (Skipped) once an invalidation began after `epoch` was read.
  SetIfOutcome fill_unless_invalidated(const QueryCacheKey& key, core::Value value, std::uint64_t epoch);

  std::size_t size() const;
  // `InMemoryCacheBackend { entries: {..}, ttl: 30s, max_entries: 100, version_counter: 2 }`:
  // entries in key order, each `Entry { version: 1, value: String("x"),
  // expires_at: Some(12.5s) }` (the value's debug form of
  // core/value/value_debug.hpp; the expiry as the steady clock's time since
  // its epoch, None for an entry that never expires). Each shard is read
  // under its lock in turn, so entries written meanwhile may be missed.
  void debug_fmt(common::DebugWriter& w) const;

 private:
  struct Entry {
    std::uint64_t version;
    core::Value value;
    std::optional<common::async::SteadyTime> expires_at;
  };
  using Map = common::async::ShardedMap<Entry, common::async::ReadMostlyRwLock>;
  static constexpr std::size_t kShards = 64;

  common::async::SteadyTime now() const;
  std::optional<common::async::SteadyTime> expiry(common::async::SteadyTime now) const;
  void purge_if_full();
  SetIfOutcome store(const QueryCacheKey& key, core::Value value, std::optional<std::uint64_t> expected,
                     std::optional<std::uint64_t> epoch);

  std::unique_ptr<Map> map_;
  std::atomic<std::uint64_t> version_counter_{0};
  std::atomic<std::uint64_t> invalidations_{0};
  std::chrono::nanoseconds ttl_;
  std::size_t max_entries_;
  std::shared_ptr<common::async::Clock> clock_;
};

// The database's cache namespace from its URL: "db" + the first 16 hex
// digits of SHA-256 over scheme (lower-cased) "://" host, port and path,
// without credentials, query or fragment; "db_unnormalizable" when an "@"
// survives in the scheme part.
std::string cache_key_for_url(std::string_view url);

}  // namespace quorvel::zantoria::cache
