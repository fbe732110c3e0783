// InMemoryIdempotencyStore: cached node outputs in process memory, expiring
// by the given clock's wall time in whole seconds.
//
// An entry put with a time to live of n seconds carries expires_at = the
// put's second + n and is returned while expires_at >= now's second (so a
// time to live of 0 still hits within the same second). A get that finds an
// expired entry removes it. Never fails.
//
// Safe for concurrent use: each operation runs under one internal mutex and
// completes without suspending.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "common/async/clock.hpp"
#include "core/store_api/idempotency_store.hpp"

namespace quorvel::stores {

class InMemoryIdempotencyStore final : public core::IdempotencyStore {
 public:
  // `clock` must outlive the store.
  explicit InMemoryIdempotencyStore(common::async::Clock& clock = common::async::system_clock()) : clock_(&clock) {}

  boost::asio::awaitable<Result<std::optional<core::ValueMap>, core::IdempotencyStoreError>> get(
      std::string key) override;
  boost::asio::awaitable<Result<void, core::IdempotencyStoreError>> put(std::string key, std::string node_id,
                                                                        std::string workflow_hash,
                                                                        core::ValueMap outputs,
                                                                        std::uint64_t ttl_secs) override;
  boost::asio::awaitable<Result<std::uint64_t, core::IdempotencyStoreError>> cleanup_expired() override;

  // Entries held, expired ones included until removed.
  std::size_t size() const;
  // A copy of the record under `key`, expired or not; nullopt when absent.
  std::optional<core::IdempotencyRecord> record(const std::string& key) const;

 private:
  common::async::Clock* clock_;
  mutable std::mutex mu_;
  std::unordered_map<std::string, core::IdempotencyRecord> entries_;
};

}  // namespace quorvel::stores
