/*
 * Keeps cached outputs in a hash map under mu_, with expiry stored as a timestamp string that is
 * compared as text with the current one. Expired entries leave in two ways: get drops the one it
 * was asked for, and cleanup_expired sweeps the whole map. No timer runs, so without those calls
 * the map keeps growing with new keys. size and record ignore expiry.
 */
#include "stores/idempotency/in_memory_idempotency_store.hpp"

#include <utility>

#include "core/store_api/records.hpp"

namespace quorvel::stores {

using core::IdempotencyStoreError;
using core::ValueMap;

boost::asio::awaitable<Result<std::optional<ValueMap>, IdempotencyStoreError>> InMemoryIdempotencyStore::get(
    std::string key) {
  const std::string now = core::now_utc_timestamp(*clock_);
  std::optional<ValueMap> out;
  {
    std::lock_guard lock(mu_);
    auto it = entries_.find(key);
    if (it != entries_.end()) {
      if (it->second.expires_at >= now) {
        out = it->second.result;
      } else {
        // Erased under the same lock as the lookup, so a fresh put for this key cannot slip in
        // between and be lost.
        entries_.erase(it);
      }
    }
  }
  co_return out;
}

boost::asio::awaitable<Result<void, IdempotencyStoreError>> InMemoryIdempotencyStore::put(
    std::string key, std::string node_id, std::string workflow_hash, ValueMap outputs, std::uint64_t ttl_secs) {
  // The key is copied into the record because the original is moved into the map below.
  core::IdempotencyRecord record{key,
                                 std::move(node_id),
                                 std::move(workflow_hash),
                                 std::move(outputs),
                                 core::now_utc_timestamp(*clock_),
                                 core::expiry_timestamp(*clock_, ttl_secs)};
  {
    std::lock_guard lock(mu_);
    // Replaces the whole record, so a second put also renews node_id, workflow_hash and
    // created_at.
    entries_.insert_or_assign(std::move(key), std::move(record));
  }
  co_return Result<void, IdempotencyStoreError>{};
}

boost::asio::awaitable<Result<std::uint64_t, IdempotencyStoreError>> InMemoryIdempotencyStore::cleanup_expired() {
  const std::string now = core::now_utc_timestamp(*clock_);
  std::uint64_t removed = 0;
  {
    std::lock_guard lock(mu_);
    // The reverse of the test in get, so an entry expiring in the current second stays.
    removed = std::erase_if(entries_, [&](const auto& kv) { return kv.second.expires_at < now; });
  }
  co_return removed;
}

std::size_t InMemoryIdempotencyStore::size() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

std::optional<core::IdempotencyRecord> InMemoryIdempotencyStore::record(const std::string& key) const {
  std::lock_guard lock(mu_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

}  // namespace quorvel::stores
