// SagaStore: the recorded progress of sagas, runs of named steps of one
// workflow run, each step optionally undone by a compensation action.
//
// The store only records: it runs no step and no compensation, and accepts
// any step operation in any saga status. A step's index is its position in
// the definition, counting from 0.
//
// Implementations: in memory and SQL (PostgreSQL or SQLite). Every operation
// takes its arguments by value, so the caller may drop them as soon as the
// call returns its awaitable. Reads hand out copies.
//
// Thread safety: a store is shared between tasks; every operation may be
// called concurrently. Step operations on one saga are atomic with respect
// to each other: concurrent updates of different steps all survive.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/error_skeleton.hpp"
#include "common/result.hpp"
#include "core/store_api/saga_steps.hpp"

namespace quorvel::core {

// One step of a saga definition.
struct SagaStepDef {
  std::string step_name;
  std::optional<std::string> compensation_action;  // none: nothing to undo

  friend bool operator==(const SagaStepDef&, const SagaStepDef&) = default;
};

// The input of SagaStore::create.
struct SagaDefinition {
  std::string saga_id;
  std::string workflow_run_id;
  std::vector<SagaStepDef> steps;

  friend bool operator==(const SagaDefinition&, const SagaDefinition&) = default;
};

// A step with its status (saga_steps.hpp holds its JSON form).
using SagaStepState = SagaStep;

// Running and Failed sagas are active.
enum class SagaStatus : std::uint8_t { Running, Completed, Failed, Compensated };

// "running", "completed", "failed", "compensated".
std::string_view to_string(SagaStatus status) noexcept;
// Exact, case-sensitive; any text other than the last three reads as Running.
SagaStatus parse_saga_status(std::string_view text) noexcept;
inline bool is_active(SagaStatus status) noexcept {
  return status == SagaStatus::Running || status == SagaStatus::Failed;
}

struct SagaState {
  std::string saga_id;
  std::string workflow_run_id;
  std::vector<SagaStepState> steps;  // in definition order
  std::string created_at;            // now_utc_timestamp text of create
  std::string updated_at;            // of the last change
  SagaStatus status = SagaStatus::Running;

  friend bool operator==(const SagaState&, const SagaState&) = default;
};

// A step that needs its compensation, with its index.
using CompensationStep = std::pair<std::size_t, SagaStepState>;

// The Completed steps that name a compensation action, highest index first.
std::vector<CompensationStep> compensation_order(const std::vector<SagaStepState>& steps);

// True when every step is Completed (false for an empty list).
bool all_steps_completed(const std::vector<SagaStepState>& steps) noexcept;

// The error of the saga stores:
//   NotFound              "saga not found: <id>"
//   StepIndexOutOfBounds  "step index <i> out of bounds for saga <id> (has <n> steps)"
//   Store                 "saga store error: <text>"   (text already redacted)
//   Serialization         "serialization error: <JSON error>"
struct SagaStoreErrorKinds {
  enum class Kind : std::uint8_t { NotFound, StepIndexOutOfBounds, Store, Serialization };

  struct NotFound {
    std::string message;  // the saga id
  };
  struct StepIndexOutOfBounds {
    std::string message;  // the saga id
    std::uint64_t index;
    std::uint64_t step_count;
  };
  struct Store {
    std::string message;
  };
  struct Serialization {
    std::string message;
  };
  using Detail = std::variant<NotFound, StepIndexOutOfBounds, Store, Serialization>;
  static constexpr std::string_view kKindNames[] = {"NotFound", "StepIndexOutOfBounds", "Store", "Serialization"};
};

class SagaStoreError : public common::ErrorBase<SagaStoreErrorKinds> {
 public:
  static SagaStoreError not_found(std::string saga_id) { return SagaStoreError(NotFound{std::move(saga_id)}); }
  static SagaStoreError step_index_out_of_bounds(std::string saga_id, std::uint64_t index, std::uint64_t steps) {
    return SagaStoreError(StepIndexOutOfBounds{std::move(saga_id), index, steps});
  }
  static SagaStoreError store(std::string text) { return SagaStoreError(Store{std::move(text)}); }
  static SagaStoreError serialization(std::string text) { return SagaStoreError(Serialization{std::move(text)}); }

  // The saga id (NotFound, StepIndexOutOfBounds) or the text (Store, Serialization).
  const std::string& message() const noexcept {
    return std::visit([](const auto& e) -> const std::string& { return e.message; }, detail());
  }
  // Index and step count of StepIndexOutOfBounds; 0 for the other kinds.
  std::uint64_t index() const noexcept {
    const auto* e = get<StepIndexOutOfBounds>();
    return e ? e->index : 0;
  }
  std::uint64_t step_count() const noexcept {
    const auto* e = get<StepIndexOutOfBounds>();
    return e ? e->step_count : 0;
  }

  std::string to_string() const;

 private:
  using ErrorBase::ErrorBase;
};

class SagaStore {
 public:
  template <class T>
  using Task = boost::asio::awaitable<Result<T, SagaStoreError>>;

  virtual ~SagaStore() = default;

  // Stores the saga as Running with every step Pending; created_at and
  // updated_at are now. An existing saga of the same id is replaced (the SQL
  // store on PostgreSQL keeps its workflow_run_id and created_at).
  virtual Task<void> create(SagaDefinition definition) = 0;
  // A copy of the saga, or nullopt when it is unknown.
  virtual Task<std::optional<SagaState>> get(std::string saga_id) = 0;
  // Marks the step Completed; the saga becomes Completed once every step is.
  // NotFound for an unknown saga, StepIndexOutOfBounds (nothing changed) for
  // an index at or past the number of steps; likewise for the two below.
  virtual Task<void> step_completed(std::string saga_id, std::uint64_t step_index) = 0;
  // Marks the step Failed with `error`, and the saga Failed.
  virtual Task<void> step_failed(std::string saga_id, std::uint64_t step_index, std::string error) = 0;
  // compensation_order of the saga's steps; NotFound for an unknown saga.
  virtual Task<std::vector<CompensationStep>> steps_to_compensate(std::string saga_id) = 0;
  // Marks the step Compensated; the saga status is unchanged.
  virtual Task<void> step_compensated(std::string saga_id, std::uint64_t step_index) = 0;
  // Marks the saga Compensated; NotFound for an unknown saga.
  virtual Task<void> mark_compensated(std::string saga_id) = 0;
  // Every Running or Failed saga (the SQL store: oldest created_at first).
  virtual Task<std::vector<SagaState>> list_active() = 0;
};

}  // namespace quorvel::core
