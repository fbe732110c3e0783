// Where a SagaCoordinatorNode may copy each saga's state after an operation
// that may change it. No component of this system provides one; a host that
// wants sagas kept outside the process implements the interface and builds
// the coordinator with make_saga_coordinator_node(handle).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/result.hpp"
#include "core/value/value.hpp"

namespace quorvel::nodes::transaction {

struct PersistedSagaStep {
  std::string step_id;
  std::string status;  // "completed", "failed" or "pending"
  core::Value compensate_action;
};

struct PersistedSagaState {
  std::string saga_id;
  std::string status;
  std::vector<PersistedSagaStep> steps;  // in configured order
  std::vector<std::string> completed_steps;
  std::vector<core::Value> compensation_results;
  std::string created_at;  // UTC, e.g. 2026-03-07T09:05:00Z
  std::string updated_at;
  std::optional<std::string> failed_step;
};

// The error text of a failed save, shown in the coordinator's warning.
struct SagaPersistenceError {
  std::string message;
  std::string to_string() const { return message; }
};

class SagaPersistence {
 public:
  virtual ~SagaPersistence() = default;
  // May be called from several threads at once, for different sagas or the same one.
  virtual boost::asio::awaitable<Result<void, SagaPersistenceError>> save_state(PersistedSagaState state) = 0;
};

}  // namespace quorvel::nodes::transaction
