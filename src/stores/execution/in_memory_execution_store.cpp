/*
 * Keeps execution records in a hash map guarded by mu_. The map has no order of its own, so each
 * new run id is stamped from next_seq_: record uses that number to break ties when evicting, and
 * newest_first does so when sorting. search and list_recent both go through newest_first, which
 * returns copies, so callers hold nothing that points into the map.
 */
#include "stores/execution/in_memory_execution_store.hpp"

#include <algorithm>
#include <utility>

namespace quorvel::stores {

using core::ExecutionQuery;
using core::ExecutionRecord;
using core::StoreError;

boost::asio::awaitable<Result<void, StoreError>> InMemoryExecutionStore::record(ExecutionRecord record) {
  {
    std::lock_guard lock(mu_);
    auto it = records_.find(record.run_id);
    if (it != records_.end()) {
      // Only the record changes; seq stays, so a run recorded again keeps its place among runs
      // with an equal started_at.
      it->second.record = std::move(record);
    } else {
      // The empty check matters when max_entries_ is 0, where erase would otherwise be handed
      // end(). The newcomer is not compared: with room for 2 and starts 100 and 200 held,
      // recording start 50 evicts 100.
      if (records_.size() >= max_entries_ && !records_.empty()) {
        // The oldest start goes; among equal starts, the one recorded first.
        auto oldest = records_.begin();
        for (auto at = records_.begin(); at != records_.end(); ++at) {
          const auto& a = at->second;
          const auto& o = oldest->second;
          if (a.record.started_at < o.record.started_at ||
              (a.record.started_at == o.record.started_at && a.seq < o.seq)) {
            oldest = at;
          }
        }
        records_.erase(oldest);
      }
      // Copied first, because the record itself is moved from in the same emplace call.
      std::string key = record.run_id;
      records_.emplace(std::move(key), Entry{std::move(record), next_seq_++});
    }
  }
  co_return Result<void, StoreError>{};
}

boost::asio::awaitable<Result<std::optional<ExecutionRecord>, StoreError>> InMemoryExecutionStore::get(
    std::string run_id) {
  std::optional<ExecutionRecord> out;
  {
    std::lock_guard lock(mu_);
    auto it = records_.find(run_id);
    if (it != records_.end()) out = it->second.record;
  }
  co_return out;
}

std::vector<ExecutionRecord> InMemoryExecutionStore::newest_first(const ExecutionQuery& query) const {
  std::lock_guard lock(mu_);
  // Pointers are sorted instead of whole records; they stay valid because the lock is held until
  // the copies are made.
  std::vector<const Entry*> hits;
  for (const auto& [run_id, entry] : records_) {
    if (query.matches(entry.record)) hits.push_back(&entry);
  }
  std::sort(hits.begin(), hits.end(), [](const Entry* a, const Entry* b) {
    if (a->record.started_at != b->record.started_at) return a->record.started_at > b->record.started_at;
    return a->seq > b->seq;
  });
  const std::size_t n = std::min(query.limit, hits.size());
  std::vector<ExecutionRecord> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out.push_back(hits[i]->record);
  return out;
}

boost::asio::awaitable<Result<std::vector<ExecutionRecord>, StoreError>> InMemoryExecutionStore::search(
    ExecutionQuery query) {
  co_return newest_first(query);
}

boost::asio::awaitable<Result<std::vector<ExecutionRecord>, StoreError>> InMemoryExecutionStore::list_recent(
    std::size_t limit) {
  ExecutionQuery all;
  all.limit = limit;
  co_return newest_first(all);
}

boost::asio::awaitable<Result<bool, StoreError>> InMemoryExecutionStore::remove(std::string run_id) {
  bool found = false;
  {
    std::lock_guard lock(mu_);
    found = records_.erase(run_id) > 0;
  }
  co_return found;
}

}  // namespace quorvel::stores
