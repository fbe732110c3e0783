/*
 * Outputs are cached per key with an absolute expiry computed at put time. get hides an expired
 * entry but leaves it in the map; only cleanup_expired or a new put under the same key gets rid of
 * it.
 */
#include "stores/memory/in_memory_idempotency_store.hpp"

#include <chrono>
#include <utility>

namespace quorvel::stores {

using core::IdempotencyStoreError;
using core::ValueMap;

boost::asio::awaitable<Result<std::optional<ValueMap>, IdempotencyStoreError>> InMemoryIdempotencyStore::get(
    std::string key) {
  const auto now = clock_->system_now();
  std::optional<ValueMap> out;
  {
    std::lock_guard lock(mu_);
    auto it = entries_.find(key);
    if (it != entries_.end() && now < it->second.expires_at) out = it->second.outputs;
  }
  co_return out;
}

boost::asio::awaitable<Result<void, IdempotencyStoreError>> InMemoryIdempotencyStore::put(
    std::string key, std::string node_id, std::string workflow_hash, ValueMap outputs, std::uint64_t ttl_secs) {
  const auto now = clock_->system_now();
  // ttl_secs can be any 64-bit number, far more seconds than nanoseconds can express, so both the
  // conversion and the addition saturate instead of wrapping to a time in the past.
  const auto ttl = common::async::saturating_nanoseconds(std::chrono::duration<std::uint64_t>(ttl_secs));
  Entry entry{std::move(outputs), std::move(node_id), std::move(workflow_hash), now,
              common::async::saturating_add(now, ttl)};
  {
    std::lock_guard lock(mu_);
    entries_.insert_or_assign(std::move(key), std::move(entry));
  }
  co_return Result<void, IdempotencyStoreError>{};
}

boost::asio::awaitable<Result<std::uint64_t, IdempotencyStoreError>> InMemoryIdempotencyStore::cleanup_expired() {
  const auto now = clock_->system_now();
  std::uint64_t removed = 0;
  {
    std::lock_guard lock(mu_);
    // This is the exact opposite of the test in get, so an entry is removed only once get would no
    // longer return it. At now == expires_at it is already expired.
    removed = std::erase_if(entries_, [&](const auto& kv) { return !(now < kv.second.expires_at); });
  }
  co_return removed;
}

std::size_t InMemoryIdempotencyStore::size() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

}  // namespace quorvel::stores
