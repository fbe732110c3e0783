/*
 * Holds each run's workflow record and node entries together in one map slot under mu_. record and
 * append_node both create the slot on demand, so they may come in either order, and neither
 * overwrites what the other stored. get and node_history hand back copies made under the lock.
 */
#include "stores/history/in_memory_history_store.hpp"

#include <algorithm>
#include <utility>

namespace quorvel::stores {

using core::NodeHistoryEntry;
using core::StoreError;
using core::WorkflowHistoryRecord;

boost::asio::awaitable<Result<void, StoreError>> InMemoryHistoryStore::record(WorkflowHistoryRecord record) {
  {
    std::lock_guard lock(mu_);
    std::string key = record.run_id;
    runs_[std::move(key)].record = std::move(record);
  }
  co_return Result<void, StoreError>{};
}

boost::asio::awaitable<Result<void, StoreError>> InMemoryHistoryStore::append_node(std::string run_id,
                                                                                   NodeHistoryEntry entry) {
  {
    std::lock_guard lock(mu_);
    // A node appended before its run is recorded leaves record empty: get then gives nullopt while
    // node_history already lists the node.
    auto& nodes = runs_[std::move(run_id)].nodes;
    auto it = std::find_if(nodes.begin(), nodes.end(),
                           [&](const NodeHistoryEntry& e) { return e.node_id == entry.node_id; });
    // Replacing in place keeps the order: appending A, B, then A again leaves the new A ahead of
    // B.
    if (it != nodes.end()) {
      *it = std::move(entry);
    } else {
      nodes.push_back(std::move(entry));
    }
  }
  co_return Result<void, StoreError>{};
}

std::optional<WorkflowHistoryRecord> InMemoryHistoryStore::get(std::string_view run_id) const {
  std::lock_guard lock(mu_);
  auto it = runs_.find(std::string(run_id));
  if (it == runs_.end()) return std::nullopt;
  return it->second.record;
}

std::vector<NodeHistoryEntry> InMemoryHistoryStore::node_history(std::string_view run_id) const {
  std::lock_guard lock(mu_);
  auto it = runs_.find(std::string(run_id));
  if (it == runs_.end()) return {};
  return it->second.nodes;
}

}  // namespace quorvel::stores
