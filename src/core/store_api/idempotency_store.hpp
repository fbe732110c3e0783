// IdempotencyStore: cached node outputs under idempotency keys, with expiry.
//
// Implementations must be safe for concurrent use from several tasks and
// threads. Every operation owns copies of its arguments.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "core/store_api/errors.hpp"
#include "core/value/value.hpp"

namespace quorvel::core {

class IdempotencyStore {
 public:
  virtual ~IdempotencyStore() = default;

  // The outputs stored under `key`, or nullopt when there is no entry or it has expired.
  virtual boost::asio::awaitable<Result<std::optional<ValueMap>, IdempotencyStoreError>> get(std::string key) = 0;
  // Stores `outputs` under `key`, replacing an earlier entry; the entry is
  // created now and expires `ttl_secs` seconds later.
  virtual boost::asio::awaitable<Result<void, IdempotencyStoreError>> put(std::string key, std::string node_id,
                                                                          std::string workflow_hash,
                                                                          ValueMap outputs,
                                                                          std::uint64_t ttl_secs) = 0;
  // Removes every expired entry; gives how many were removed.
  virtual boost::asio::awaitable<Result<std::uint64_t, IdempotencyStoreError>> cleanup_expired() = 0;
};

}  // namespace quorvel::core
