// InMemoryIdempotencyStore: cached node outputs in process memory, expiring
// by the given clock's wall time.
//
// An entry put at time t with a time to live of n seconds is returned while
// now < t + n. Safe for concurrent use: each operation runs under one internal
// mutex and completes without suspending.
#pragma once

#include <cstddef>
#include <mutex>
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

  // Entries held, expired ones included until cleanup_expired().
  std::size_t size() const;

 private:
  struct Entry {
    core::ValueMap outputs;
    std::string node_id;
    std::string workflow_hash;
    common::async::SystemTime created_at;
    common::async::SystemTime expires_at;
  };

  common::async::Clock* clock_;
  mutable std::mutex mu_;
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace quorvel::stores
