// InMemoryExecutionStore: execution records in process memory, at most
// max_entries of them.
//
// Recording a new run id into a full store first evicts the record with the
// smallest started_at; recording an id already stored replaces its record
// whole (started_at included) and evicts nothing.
//
// Safe for concurrent use: each operation runs under one internal mutex and
// completes without suspending, so the bound holds exactly.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "core/store_api/execution_store.hpp"

namespace quorvel::stores {

class InMemoryExecutionStore final : public core::ExecutionStore {
 public:
  static constexpr std::size_t kDefaultMaxEntries = 10000;

  explicit InMemoryExecutionStore(std::size_t max_entries = kDefaultMaxEntries) : max_entries_(max_entries) {}

  std::size_t max_entries() const noexcept { return max_entries_; }

  boost::asio::awaitable<Result<void, core::StoreError>> record(core::ExecutionRecord record) override;
  boost::asio::awaitable<Result<std::optional<core::ExecutionRecord>, core::StoreError>> get(
      std::string run_id) override;
  // Ties on started_at (whole seconds) go to the run recorded last.
  boost::asio::awaitable<Result<std::vector<core::ExecutionRecord>, core::StoreError>> search(
      core::ExecutionQuery query) override;
  boost::asio::awaitable<Result<std::vector<core::ExecutionRecord>, core::StoreError>> list_recent(
      std::size_t limit) override;
  boost::asio::awaitable<Result<bool, core::StoreError>> remove(std::string run_id) override;

 private:
  struct Entry {
    core::ExecutionRecord record;
    std::uint64_t seq;  // when the run was first recorded; kept on replace
  };

  std::vector<core::ExecutionRecord> newest_first(const core::ExecutionQuery& query) const;

  const std::size_t max_entries_;
  mutable std::mutex mu_;
  std::unordered_map<std::string, Entry> records_;
  std::uint64_t next_seq_ = 0;
};

}  // namespace quorvel::stores
