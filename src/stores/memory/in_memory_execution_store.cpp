/*
 * Records sit in a hash map keyed by run id, each with a sequence number that fixes its place
 * among runs with the same start time. search and list_recent both go through newest_first, which
 * filters, sorts and cuts to the limit under the mutex. Callers receive copies, so later changes
 * to the store don't reach them.
 */
#include "stores/memory/in_memory_execution_store.hpp"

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
      // Only the record is replaced; seq stays, so updating a run doesn't move it ahead of others
      // that started in the same second.
      it->second.record = std::move(record);
    } else {
      // The key is copied first because the record that holds it is moved in the same call.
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
  // Sorting pointers avoids copying records that the limit will drop. They stay valid because the
  // mutex is held until the copies are made.
  std::vector<const Entry*> hits;
  for (const auto& [run_id, entry] : records_) {
    if (query.matches(entry.record)) hits.push_back(&entry);
  }
  std::sort(hits.begin(), hits.end(), [](const Entry* a, const Entry* b) {
    if (a->record.started_at != b->record.started_at) return a->record.started_at > b->record.started_at;
    return a->seq > b->seq;
  });
  const std::size_t n = query.limit ? std::min(*query.limit, hits.size()) : hits.size();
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
