// ExecutionStore: the current ExecutionRecord of each run.
//
// Implementations must be safe for concurrent use from several tasks and
// threads. Every operation owns copies of its arguments, so the caller may
// drop them once the operation has been called.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "core/store_api/records.hpp"
#include "core/store_api/store_error.hpp"

namespace quorvel::core {

// Filters of ExecutionStore::search, combined with AND; an unset filter
// matches every record, so an empty query matches all.
struct ExecutionQuery {
  static constexpr std::size_t kDefaultLimit = 100;

  std::optional<std::string> workflow_hash;
  std::optional<ExecutionStatus> status;
  std::optional<std::string> since;  // started_at >= this (timestamp texts compare byte-wise)
  std::optional<std::string> until;  // started_at < this
  StringMap metadata;                // every pair must be in the record's metadata
  std::size_t limit = kDefaultLimit;  // at most this many records

  bool matches(const ExecutionRecord& record) const;
  // The metadata filter alone: an empty filter passes everything.
  bool metadata_matches(const StringMap& record_metadata) const;
};

class ExecutionStore {
 public:
  virtual ~ExecutionStore() = default;

  // Stores `record` as the row of its run id, replacing an earlier one.
  virtual boost::asio::awaitable<Result<void, StoreError>> record(ExecutionRecord record) = 0;
  // The record of `run_id`, or nullopt when there is none.
  virtual boost::asio::awaitable<Result<std::optional<ExecutionRecord>, StoreError>> get(std::string run_id) = 0;
  // The records matching `query`, newest started_at first, at most query.limit.
  virtual boost::asio::awaitable<Result<std::vector<ExecutionRecord>, StoreError>> search(ExecutionQuery query) = 0;
  // Up to `limit` records, newest started_at first.
  virtual boost::asio::awaitable<Result<std::vector<ExecutionRecord>, StoreError>> list_recent(
      std::size_t limit) = 0;
  // Deletes the record of `run_id`; true when there was one.
  virtual boost::asio::awaitable<Result<bool, StoreError>> remove(std::string run_id) = 0;
};

}  // namespace quorvel::core
