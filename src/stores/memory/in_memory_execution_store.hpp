// InMemoryExecutionStore: execution records in process memory.
//
// Safe for concurrent use: each operation runs under one internal mutex and
// completes without suspending.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "core/store_api/execution_store.hpp"

namespace quorvel::stores {

class InMemoryExecutionStore final : public core::ExecutionStore {
 public:
  InMemoryExecutionStore() = default;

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

  mutable std::mutex mu_;
  std::unordered_map<std::string, Entry> records_;
  std::uint64_t next_seq_ = 0;
};

}  // namespace quorvel::stores
