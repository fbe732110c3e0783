// DeadLetterQueue: runs that ended badly and may be retried, oldest first.
//
// Implementations must be safe for concurrent use from several tasks and
// threads. Every operation owns copies of its arguments.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "core/store_api/dlq_error.hpp"
#include "core/store_api/row.hpp"
#include "core/value/value.hpp"

namespace quorvel::core {

struct DeadLetterEntry {
  std::string id;  // empty: the queue assigns a fresh UUID on push
  std::string run_id;
  std::string workflow_hash;
  std::string error;
  ValueMap inputs;
  ValueMap partial_results;  // node id -> that node's outputs
  std::int32_t retry_count = 0;
  std::string failed_at;  // now_utc_timestamp text

  // Column names, in field (and query) order.
  static const std::vector<std::string_view>& columns();

  // Decodes a row with the columns above. Fails with Other
  // "column <name>: <accessor error>", "deserialize inputs: <JSON error>" or
  // "deserialize partial_results: <JSON error>"; the first failure wins.
  static Result<DeadLetterEntry, DlqError> from_row(const Row& row);
  // The row form; `inputs` and `partial_results` as JSON text.
  Row to_row() const;

  friend bool operator==(const DeadLetterEntry&, const DeadLetterEntry&) = default;
};

class DeadLetterQueue {
 public:
  virtual ~DeadLetterQueue() = default;

  // Appends `entry`, giving an empty id a fresh UUID. Full when the queue is at capacity.
  virtual boost::asio::awaitable<Result<void, DlqError>> push(DeadLetterEntry entry) = 0;
  // Removes and gives the oldest entry, or nullopt when empty.
  virtual boost::asio::awaitable<Result<std::optional<DeadLetterEntry>, DlqError>> pop() = 0;
  // Up to `limit` entries, oldest first, without removing them.
  virtual boost::asio::awaitable<Result<std::vector<DeadLetterEntry>, DlqError>> peek(std::size_t limit) = 0;
  virtual boost::asio::awaitable<Result<std::size_t, DlqError>> len() = 0;
  virtual boost::asio::awaitable<Result<bool, DlqError>> is_empty() = 0;
  // Removes and gives the entry with `id`, or nullopt when there is none.
  virtual boost::asio::awaitable<Result<std::optional<DeadLetterEntry>, DlqError>> remove(std::string id) = 0;

  // The same as peek(limit), whatever the back end.
  boost::asio::awaitable<Result<std::vector<DeadLetterEntry>, DlqError>> list(std::size_t limit) {
    return peek(limit);
  }
};

}  // namespace quorvel::core
