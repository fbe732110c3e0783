#include "core/store_api/execution_store.hpp"

namespace quorvel::core {

bool ExecutionQuery::matches(const ExecutionRecord& record) const {
  if (workflow_hash && record.workflow_hash != *workflow_hash) return false;
  if (status && record.status != *status) return false;
  if (started_after && !(record.started_at > *started_after)) return false;
  if (started_before && !(record.started_at < *started_before)) return false;
  return true;
}

}  // namespace quorvel::core
