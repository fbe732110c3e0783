/*
 * Sagas are held whole in an ordered map, and each call changes or copies one under the mutex.
 * create puts every step at pending and the saga at Running; the three step calls share
 * change_step, which checks id and index before touching anything. Completing or failing a step
 * can move the saga's own status, while compensating one can't: for that the caller has to call
 * mark_compensated.
 */
#include "stores/saga/in_memory_saga_store.hpp"

#include <utility>

#include "core/store_api/records.hpp"

namespace quorvel::stores {

using core::SagaState;
using core::SagaStatus;
using core::SagaStepStatus;
using core::SagaStoreError;

auto InMemorySagaStore::create(core::SagaDefinition definition) -> Task<void> {
  SagaState state;
  // Copied, not moved, because definition.saga_id is still needed as the map key below.
  state.saga_id = definition.saga_id;
  state.workflow_run_id = std::move(definition.workflow_run_id);
  state.steps.reserve(definition.steps.size());
  for (auto& def : definition.steps) {
    state.steps.push_back({std::move(def.step_name), std::move(def.compensation_action), SagaStepStatus::pending()});
  }
  state.created_at = core::now_utc_timestamp(*clock_);
  state.updated_at = state.created_at;
  state.status = SagaStatus::Running;
  {
    std::lock_guard lock(mu_);
    // Creating a saga under an id already in use replaces the old one, its step progress included.
    sagas_.insert_or_assign(std::move(definition.saga_id), std::move(state));
  }
  co_return Result<void, SagaStoreError>{};
}

auto InMemorySagaStore::get(std::string saga_id) -> Task<std::optional<SagaState>> {
  std::optional<SagaState> out;
  {
    std::lock_guard lock(mu_);
    if (auto it = sagas_.find(saga_id); it != sagas_.end()) out = it->second;
  }
  co_return out;
}

Result<void, SagaStoreError> InMemorySagaStore::change_step(const std::string& saga_id, std::uint64_t step_index,
                                                            StepChange change, std::string error) {
  const std::string now = core::now_utc_timestamp(*clock_);
  std::lock_guard lock(mu_);
  auto it = sagas_.find(saga_id);
  if (it == sagas_.end()) return Err(SagaStoreError::not_found(saga_id));
  SagaState& saga = it->second;
  // Valid indexes run from 0 to size - 1: with three steps, 2 is accepted and 3 refused. A saga
  // without steps refuses every index. This check also makes the narrowing cast below lossless.
  if (step_index >= saga.steps.size()) {
    return Err(SagaStoreError::step_index_out_of_bounds(saga_id, step_index, saga.steps.size()));
  }
  auto& step = saga.steps[static_cast<std::size_t>(step_index)];
  switch (change) {
    case StepChange::Completed:
      step.status = SagaStepStatus::completed();
      // The step's new status has to be set first, since the check reads all steps including this
      // one. With steps 0 and 2 completed, completing step 1 makes the saga Completed.
      if (core::all_steps_completed(saga.steps)) saga.status = SagaStatus::Completed;
      break;
    case StepChange::Failed:
      step.status = SagaStepStatus::failed(std::move(error));
      saga.status = SagaStatus::Failed;
      break;
    // The saga's status stays as it is, even when this was the last step to be compensated.
    case StepChange::Compensated: step.status = SagaStepStatus::compensated(); break;
  }
  saga.updated_at = now;
  return {};
}

auto InMemorySagaStore::step_completed(std::string saga_id, std::uint64_t step_index) -> Task<void> {
  co_return change_step(saga_id, step_index, StepChange::Completed, {});
}

auto InMemorySagaStore::step_failed(std::string saga_id, std::uint64_t step_index, std::string error) -> Task<void> {
  co_return change_step(saga_id, step_index, StepChange::Failed, std::move(error));
}

auto InMemorySagaStore::step_compensated(std::string saga_id, std::uint64_t step_index) -> Task<void> {
  co_return change_step(saga_id, step_index, StepChange::Compensated, {});
}

auto InMemorySagaStore::steps_to_compensate(std::string saga_id) -> Task<std::vector<core::CompensationStep>> {
  // The body has no co_await, so holding the guard to the end never spans a suspension.
  std::lock_guard lock(mu_);
  auto it = sagas_.find(saga_id);
  if (it == sagas_.end()) co_return Err(SagaStoreError::not_found(std::move(saga_id)));
  co_return core::compensation_order(it->second.steps);
}

auto InMemorySagaStore::mark_compensated(std::string saga_id) -> Task<void> {
  const std::string now = core::now_utc_timestamp(*clock_);
  std::lock_guard lock(mu_);
  auto it = sagas_.find(saga_id);
  if (it == sagas_.end()) co_return Err(SagaStoreError::not_found(std::move(saga_id)));
  // The steps are not consulted: the caller decides when compensation is finished.
  it->second.status = SagaStatus::Compensated;
  it->second.updated_at = now;
  co_return Result<void, SagaStoreError>{};
}

auto InMemorySagaStore::list_active() -> Task<std::vector<SagaState>> {
  std::vector<SagaState> out;
  {
    std::lock_guard lock(mu_);
    for (const auto& [id, saga] : sagas_) {
      if (core::is_active(saga.status)) out.push_back(saga);
    }
  }
  co_return out;
}

}  // namespace quorvel::stores
