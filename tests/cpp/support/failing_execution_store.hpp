// FailingExecutionStore: an ExecutionStore whose every operation fails with
// the same error, for testing callers' error paths. Thread-safe.
#pragma once

#include "core/store_api/execution_store.hpp"

namespace quorvel::testing {

// Lookups report failure as an error, not as an empty optional or list, so a test can tell whether
// a caller confuses a broken store with a missing run.
class FailingExecutionStore final : public core::ExecutionStore {
 public:
  // Explicit, so a StoreError does not turn into a store by accident.
  explicit FailingExecutionStore(core::StoreError error = core::StoreError::storage("injected failure"))
      : error_(std::move(error)) {}

  boost::asio::awaitable<Result<void, core::StoreError>> record(core::ExecutionRecord record) override;
  boost::asio::awaitable<Result<std::optional<core::ExecutionRecord>, core::StoreError>> get(
      std::string run_id) override;
  boost::asio::awaitable<Result<std::vector<core::ExecutionRecord>, core::StoreError>> search(
      core::ExecutionQuery query) override;
  boost::asio::awaitable<Result<std::vector<core::ExecutionRecord>, core::StoreError>> list_recent(
      std::size_t limit) override;
  boost::asio::awaitable<Result<bool, core::StoreError>> remove(std::string run_id) override;

 private:
  // Set once and const: operations on several threads share it without a lock, and repeated calls
  // report the same error.
  const core::StoreError error_;
};

}  // namespace quorvel::testing
