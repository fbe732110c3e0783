/*
 * Decides whether a record passes a query: each set filter may reject it. The limit is not applied
 * here.
 */
#include "core/store_api/execution_store.hpp"

namespace quorvel::core {

bool ExecutionQuery::matches(const ExecutionRecord& record) const {
  if (status && record.status != *status) return false;
  if (since && !(record.started_at >= *since)) return false;
  // The end is exclusive, so adjoining windows can share a boundary without both matching a
  // record.
  if (until && !(record.started_at < *until)) return false;
  if (workflow_hash && record.workflow_hash != *workflow_hash) return false;
  return metadata_matches(record.metadata);
}

bool ExecutionQuery::metadata_matches(const StringMap& record_metadata) const {
  for (const auto& [key, value] : metadata) {
    auto it = record_metadata.find(key);
    if (it == record_metadata.end() || it->second != value) return false;
  }
  return true;
}

}  // namespace quorvel::core
