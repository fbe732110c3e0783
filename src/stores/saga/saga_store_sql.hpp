// PostgresSagaStore: saga progress as rows of the shared table
// `_quorvel_sagas`, on whichever database the pool reaches (PostgreSQL or
// SQLite). Each statement has a "?" text and a "$n" text; the backend seen
// at construction chooses.
//
// A row keeps the step list as JSON (saga_steps.hpp) and the status as its
// lower-case text. Re-creating a saga replaces the row on SQLite; PostgreSQL
// keeps the row's workflow_run_id and created_at. step_completed that leaves
// a step not Completed writes "running", even over a Failed saga.
//
// Step operations read and rewrite the whole step list inside one
// transaction that locks the row first (SELECT ... FOR UPDATE on PostgreSQL,
// BEGIN IMMEDIATE on SQLite), so concurrent updates of one saga never lose
// each other's steps. mark_compensated of an unknown saga fails with
// NotFound, as in memory.
//
// The table must exist: run ensure_schema (stores/sql_support/infra_schema.hpp) on
// the pool first. Database failures are Store "<operation> failed: <text>"
// with the driver's text redacted; unreadable step JSON is Serialization.
//
// Thread safety: every operation may run concurrently; each takes its own
// pooled connection, off the caller's io_context.
#pragma once

#include <memory>

#include "core/store_api/saga_store.hpp"

namespace quorvel::common::async {
class Clock;
}
namespace quorvel::common::sql {
class Pool;
}

namespace quorvel::stores {

class PostgresSagaStore final : public core::SagaStore {
 public:
  // Detects the backend on one pooled connection (blocking the calling
  // thread); when none can be had the "?" texts are used. `clock` gives the
  // stored times and must outlive the store.
  explicit PostgresSagaStore(std::shared_ptr<common::sql::Pool> pool);
  PostgresSagaStore(std::shared_ptr<common::sql::Pool> pool, const common::async::Clock& clock);
  ~PostgresSagaStore() override;

  bool is_postgres() const noexcept { return is_postgres_; }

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
  Task<void> change_step(std::string saga_id, std::uint64_t step_index, StepChange change, std::string error);

  std::shared_ptr<common::sql::Pool> pool_;
  const common::async::Clock& clock_;
  bool is_postgres_ = false;
};

}  // namespace quorvel::stores
