// IdempotencyStore: cached node outputs under idempotency keys, with expiry.
//
// Times are whole-second UTC texts (now_utc_timestamp) and expiry compares
// them byte by byte: a record is live while expires_at >= now, so it stays
// live through the whole second its expires_at names (a time to live of 0
// still hits within the second of the put).
//
// Implementations must be safe for concurrent use from several tasks and
// threads. Every operation owns copies of its arguments.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "core/store_api/idempotency_store_error.hpp"
#include "core/value/value.hpp"

namespace quorvel::common::async {
class Clock;
}

namespace quorvel::core {

// One cached result, as the stores keep it.
struct IdempotencyRecord {
  std::string idempotency_key;
  std::string node_id;
  std::string workflow_hash;
  ValueMap result;
  std::string created_at;  // now_utc_timestamp text of the put
  std::string expires_at;  // created_at's second plus the time to live

  friend bool operator==(const IdempotencyRecord&, const IdempotencyRecord&) = default;
};

// `clock`'s wall time plus `ttl_secs`, as a whole-second UTC text. The sum
// saturates at 9999-12-31T23:59:59Z, so a huge time to live never wraps or
// grows a fifth year digit (which would break the byte order of the texts).
std::string expiry_timestamp(const common::async::Clock& clock, std::uint64_t ttl_secs);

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
  // Removes every expired entry (expires_at before now); gives how many were
  // removed.
  virtual boost::asio::awaitable<Result<std::uint64_t, IdempotencyStoreError>> cleanup_expired() = 0;
};

}  // namespace quorvel::core
