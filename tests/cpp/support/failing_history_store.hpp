// FailingHistoryStore: a HistoryStore whose every operation fails with the
// same error, for testing callers' error paths. Thread-safe.
#pragma once

#include "core/store_api/history_store.hpp"

namespace quorvel::testing {

class FailingHistoryStore final : public core::HistoryStore {
 public:
  explicit FailingHistoryStore(core::StoreError error = core::StoreError::storage("injected failure"))
      : error_(std::move(error)) {}

  boost::asio::awaitable<Result<void, core::StoreError>> record(core::WorkflowHistoryRecord record) override;
  boost::asio::awaitable<Result<void, core::StoreError>> append_node(std::string run_id,
                                                                     core::NodeHistoryEntry entry) override;

 private:
  const core::StoreError error_;
};

}  // namespace quorvel::testing
