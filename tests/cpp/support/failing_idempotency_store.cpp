/*
 * Fails lookup, insertion and cleanup alike with error_, without looking at keys or outputs.
 * Nothing is cached, so a get() after a put() of the same key still yields the error.
 */
#include "support/failing_idempotency_store.hpp"

namespace quorvel::testing {

using core::IdempotencyStoreError;

boost::asio::awaitable<Result<std::optional<core::ValueMap>, IdempotencyStoreError>> FailingIdempotencyStore::get(
    std::string) {
  co_return Err(error_);
}

boost::asio::awaitable<Result<void, IdempotencyStoreError>> FailingIdempotencyStore::put(std::string, std::string,
                                                                                        std::string, core::ValueMap,
                                                                                        std::uint64_t) {
  co_return Err(error_);
}

boost::asio::awaitable<Result<std::uint64_t, IdempotencyStoreError>> FailingIdempotencyStore::cleanup_expired() {
  // Yields the error, not a count of 0.
  co_return Err(error_);
}

}  // namespace quorvel::testing
