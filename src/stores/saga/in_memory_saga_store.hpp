// InMemorySagaStore: saga progress in process memory, for tests and
// single-process deployments.
//
// Sagas live as long as the store. The store never fails except with
// NotFound and StepIndexOutOfBounds. When step_completed leaves a step not
// Completed the saga keeps its status (a Failed saga stays Failed).
// list_active gives the active sagas in saga id order.
//
// Thread safety: every operation runs under one internal mutex and completes
// without suspending, so operations on one saga are atomic with respect to
// each other.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "common/async/clock.hpp"
#include "core/store_api/saga_store.hpp"

namespace quorvel::stores {

class InMemorySagaStore final : public core::SagaStore {
 public:
  // `clock` gives the created_at and updated_at texts; it must outlive the store.
  explicit InMemorySagaStore(const common::async::Clock& clock = common::async::system_clock()) : clock_(&clock) {}

  Task<void> create(core::SagaDefinition definition) override;
  Task<std::optional<core::SagaState>> get(std::string saga_id) override;
  Task<void> step_completed(std::string saga_id, std::uint64_t step_index) override;
  Task<void> step_failed(std::string saga_id, std::uint64_t step_index, std::string error) override;
  Task<std::vector<core::CompensationStep>> steps_to_compensate(std::string saga_id) override;
  Task<void> step_compensated(std::string saga_id, std::uint64_t step_index) override;
  Task<void> mark_compensated(std::string saga_id) override;
  Task<std::vector<core::SagaState>> list_active() override;

 private:
  enum class StepChange { Completed, Failed, Compensated };
  Result<void, core::SagaStoreError> change_step(const std::string& saga_id, std::uint64_t step_index,
                                                 StepChange change, std::string error);

  const common::async::Clock* clock_;
  mutable std::mutex mu_;
  std::map<std::string, core::SagaState, std::less<>> sagas_;
};

}  // namespace quorvel::stores
