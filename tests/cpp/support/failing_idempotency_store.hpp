// FailingIdempotencyStore: an IdempotencyStore whose every operation fails
// with the same error, for testing callers' error paths. Thread-safe.
#pragma once

#include "core/store_api/idempotency_store.hpp"

namespace quorvel::testing {

// A failed get() is distinct from a miss: the result holds the error, not an empty optional, so
// callers must handle the two apart.
class FailingIdempotencyStore final : public core::IdempotencyStore {
 public:
  explicit FailingIdempotencyStore(
      core::IdempotencyStoreError error = core::IdempotencyStoreError::storage("injected failure"))
      : error_(std::move(error)) {}

  boost::asio::awaitable<Result<std::optional<core::ValueMap>, core::IdempotencyStoreError>> get(
      std::string key) override;
  // The outputs are passed by value and discarded, and no value of ttl_secs, 0 included, changes
  // the result.
  boost::asio::awaitable<Result<void, core::IdempotencyStoreError>> put(std::string key, std::string node_id,
                                                                        std::string workflow_hash,
                                                                        core::ValueMap outputs,
                                                                        std::uint64_t ttl_secs) override;
  boost::asio::awaitable<Result<std::uint64_t, core::IdempotencyStoreError>> cleanup_expired() override;

 private:
  // Const, so an operation cannot alter or move from the error that later calls report; it also
  // makes the store non-assignable.
  const core::IdempotencyStoreError error_;
};

}  // namespace quorvel::testing
