/*
 * Provides the saga logic that needs no store: status text conversion, two decisions over a step
 * list and the error display text. The functions keep no state and work only on their arguments
 * or, for to_string, on the error itself.
 */
#include "core/store_api/saga_store.hpp"

namespace quorvel::core {

std::string_view to_string(SagaStatus status) noexcept {
  switch (status) {
    case SagaStatus::Running: return "running";
    case SagaStatus::Completed: return "completed";
    case SagaStatus::Failed: return "failed";
    case SagaStatus::Compensated: return "compensated";
  }
  return "running";
}

// Unknown text is not reported: "Completed" with a capital C reads as Running, which is_active
// then counts as active.
SagaStatus parse_saga_status(std::string_view text) noexcept {
  if (text == "completed") return SagaStatus::Completed;
  if (text == "failed") return SagaStatus::Failed;
  if (text == "compensated") return SagaStatus::Compensated;
  return SagaStatus::Running;
}

std::vector<CompensationStep> compensation_order(const std::vector<SagaStepState>& steps) {
  std::vector<CompensationStep> out;
  // The test happens before the decrement, so the unsigned index never wraps: three steps give 2,
  // 1, 0, and an empty list gives no pass.
  for (std::size_t i = steps.size(); i-- > 0;) {
    const SagaStepState& step = steps[i];
    if (step.status.kind() == SagaStepStatus::Kind::Completed && step.compensation_action) out.emplace_back(i, step);
  }
  return out;
}

bool all_steps_completed(const std::vector<SagaStepState>& steps) noexcept {
  // Without this check the loop would find no counterexample and report an empty saga as
  // completed.
  if (steps.empty()) return false;
  for (const SagaStepState& step : steps) {
    if (step.status.kind() != SagaStepStatus::Kind::Completed) return false;
  }
  return true;
}

std::string SagaStoreError::to_string() const {
  switch (kind()) {
    case Kind::NotFound: return "saga not found: " + message();
    case Kind::StepIndexOutOfBounds:
      return "step index " + std::to_string(index()) + " out of bounds for saga " + message() + " (has " +
             std::to_string(step_count()) + " steps)";
    case Kind::Store: return "saga store error: " + message();
    case Kind::Serialization: return "serialization error: " + message();
  }
  return {};
}

}  // namespace quorvel::core
