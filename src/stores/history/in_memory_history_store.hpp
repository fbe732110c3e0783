// InMemoryHistoryStore: workflow and node history in process memory.
//
// Safe for concurrent use: each operation runs under one internal mutex and
// completes without suspending.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/store_api/history_store.hpp"

namespace quorvel::stores {

class InMemoryHistoryStore final : public core::HistoryStore {
 public:
  InMemoryHistoryStore() = default;

  boost::asio::awaitable<Result<void, core::StoreError>> record(core::WorkflowHistoryRecord record) override;
  boost::asio::awaitable<Result<void, core::StoreError>> append_node(std::string run_id,
                                                                     core::NodeHistoryEntry entry) override;

  // The history row of `run_id`, if one was recorded.
  std::optional<core::WorkflowHistoryRecord> get(std::string_view run_id) const;
  // The node entries appended for `run_id`, one per node id, in order of each node's first entry.
  std::vector<core::NodeHistoryEntry> node_history(std::string_view run_id) const;

 private:
  struct Run {
    std::optional<core::WorkflowHistoryRecord> record;
    std::vector<core::NodeHistoryEntry> nodes;
  };

  mutable std::mutex mu_;
  std::unordered_map<std::string, Run> runs_;
};

}  // namespace quorvel::stores
