// The step list of a saga as the saga stores keep it: a JSON array of
// {"step_name":…,"compensation_action":…|null,"status":…}, one per step.
//
// A step status is "Pending", "Completed" or "Compensated" as a bare string,
// or {"Failed":"<error>"} for a failed step.
//
// Plain value types and pure functions; safe to use from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "core/value/json.hpp"

namespace quorvel::core {

class SagaStepStatus {
 public:
  enum class Kind : std::uint8_t { Pending, Completed, Failed, Compensated };

  static SagaStepStatus pending() { return SagaStepStatus(Kind::Pending, {}); }
  static SagaStepStatus completed() { return SagaStepStatus(Kind::Completed, {}); }
  static SagaStepStatus failed(std::string error) { return SagaStepStatus(Kind::Failed, std::move(error)); }
  static SagaStepStatus compensated() { return SagaStepStatus(Kind::Compensated, {}); }

  Kind kind() const noexcept { return kind_; }
  // The error text of a failed step; empty for the other kinds.
  const std::string& error() const noexcept { return error_; }
  // "Pending", "Completed", "Failed", "Compensated".
  std::string_view name() const noexcept;

  friend bool operator==(const SagaStepStatus&, const SagaStepStatus&) = default;

 private:
  SagaStepStatus(Kind kind, std::string error) : kind_(kind), error_(std::move(error)) {}
  Kind kind_;
  std::string error_;
};

struct SagaStep {
  std::string step_name;
  std::optional<std::string> compensation_action;
  SagaStepStatus status = SagaStepStatus::pending();

  friend bool operator==(const SagaStep&, const SagaStep&) = default;
};

std::string saga_steps_to_json(const std::vector<SagaStep>& steps);

// Reads a step list. Keys of a step may come in any order and unknown keys are
// skipped; `step_name` and `status` are required, a missing or null
// `compensation_action` reads as none. A status name other than the four fails
// with "unknown variant `<name>`, expected one of `Pending`, `Completed`,
// `Failed`, `Compensated`".
Result<std::vector<SagaStep>, json::Error> saga_steps_from_json(std::string_view text);

// Reads one step status at the reader's position.
Result<SagaStepStatus, json::Error> read_saga_step_status(json::Reader& reader);

}  // namespace quorvel::core
