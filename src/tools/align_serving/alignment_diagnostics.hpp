// AlignmentDiagnostics: the recorder of one alignment fine-tuning run of an
// adapter (preference tuning such as DPO). A training loop reports
// preference-pair readings and training steps; the recorder keeps the
// readings and findings without bound and the last `window` steps in a ring
// buffer, scans new steps for reward hacking (a reward spike together with
// a KL blow-up), and appends one TraceEvent per recorded fact to its own
// AgentDiagnostics, with payloads whose bytes other implementations of the
// same recorder reproduce. The report and the JSON views read copies.
//
// Lifecycle: open, started (record_start, optional), completed
// (record_complete or record_error; final). After completion the step,
// pair and scan operations fail with RunComplete, the start, complete and
// error calls do nothing, and every reader keeps working.
//
// Thread safety: any number of threads may share one recorder. The run
// state sits behind one mutex, held for short copies and updates (a scan
// computes under it); it is always let go before an event is appended to
// the collector, which has its own mutex. Two concurrent calls may
// therefore append their events in the other order; each event is whole.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error_skeleton.hpp"
#include "common/result.hpp"
#include "tamrix/observability/trace_event.hpp"

namespace quorvel::tools::align_serving {

struct AlignmentDiagnosticsErrorKinds {
  enum class Kind : std::uint8_t {
    EmptyAdapterName,
    ZeroWindow,
    EmptyRunId,
    PolicyLengthMismatch,
    NonPositiveThreshold,
    RunComplete,
  };
  static constexpr common::KindText<Kind> kTexts[] = {
      {Kind::EmptyAdapterName, "EmptyAdapterName", "adapter_name must be a non-empty string"},
      {Kind::ZeroWindow, "ZeroWindow", "window must be >= 1"},
      {Kind::EmptyRunId, "EmptyRunId", "run_id must be a non-empty string when provided"},
      {Kind::PolicyLengthMismatch, "PolicyLengthMismatch", "base_policy and tuned_policy must be same length ", ")"},
      {Kind::NonPositiveThreshold, "NonPositiveThreshold", "threshold must be positive (got ", ")"},
      {Kind::RunComplete, "RunComplete", "run already complete"},
  };
};

class AlignmentDiagnosticsError : public common::MessageError<AlignmentDiagnosticsErrorKinds> {
 public:
  static AlignmentDiagnosticsError empty_adapter_name() { return {Kind::EmptyAdapterName, {}}; }
  static AlignmentDiagnosticsError zero_window() { return {Kind::ZeroWindow, {}}; }
  static AlignmentDiagnosticsError empty_run_id() { return {Kind::EmptyRunId, {}}; }
  // "(base=<b>, tuned=<t>)"
  static AlignmentDiagnosticsError policy_length_mismatch(std::size_t base, std::size_t tuned);
  // The threshold in its plain shortest form: 0, -0.5, NaN.
  static AlignmentDiagnosticsError non_positive_threshold(double threshold);
  static AlignmentDiagnosticsError run_complete() { return {Kind::RunComplete, {}}; }

 private:
  AlignmentDiagnosticsError(Kind kind, std::string text) : MessageError(kind, std::move(text)) {}
};

struct AlignmentDiagnosticsConfig {
  std::string adapter_name;
  std::string method;
  std::string base_model;
  std::optional<std::string> run_id;
  std::uint64_t window = 10000;
};

struct TrainingStep {
  std::uint64_t step = 0;
  double reward = 0;
  double kl = 0;
  double loss = 0;
};

struct PairReading {
  double kl_divergence = 0;
  double reward_margin = 0;
  double win_rate = 0;
  std::uint32_t n = 0;
};

struct RewardHackingFinding {
  std::string label;
  std::uint64_t step = 0;
  double reward_zscore = 0;
  double kl_value = 0;
  double reward_value = 0;
};

enum class SummarySeverity : std::uint8_t { Healthy, Warning, Critical, Unknown };
// "healthy", "warning", "critical", "unknown".
std::string_view summary_severity_wire(SummarySeverity severity) noexcept;

struct AlignmentSummary {
  SummarySeverity severity = SummarySeverity::Unknown;
  std::string message;
};

struct AlignmentReport {
  std::string run_id;
  std::uint64_t pairs = 0;
  std::uint64_t training_steps = 0;
  std::uint64_t reward_hacking_findings = 0;
  AlignmentSummary pair_summary;
  AlignmentSummary training_summary;
  AlignmentSummary reward_hacking;
};

class AlignmentDiagnostics {
 public:
  // Checks, in this order: a non-empty adapter name (bytes, so spaces pass),
  // a window of at least 1, a given run id not empty. Without a run id one
  // is drawn: a random UUID as 32 lowercase hex digits. Logs DEBUG
  // "alignment_diagnostics.init" on target quorvel_align_serving::diagnostics.
  static Result<std::shared_ptr<AlignmentDiagnostics>, AlignmentDiagnosticsError> create(
      AlignmentDiagnosticsConfig config);

  const std::string& run_id() const noexcept { return run_id_; }
  const std::string& adapter_name() const noexcept { return adapter_name_; }
  std::uint64_t window() const noexcept { return window_; }

  // The first call on an open run emits "agent.run.start"; others do nothing.
  void record_start();
  // Pushes the step (the oldest leaves a full buffer) and emits its event.
  Result<TrainingStep, AlignmentDiagnosticsError> record_training_step(std::uint64_t step, double reward, double kl,
                                                                       double loss);
  Result<PairReading, AlignmentDiagnosticsError> record_pair_evaluation(double kl_divergence, double reward_margin,
                                                                        double win_rate, std::uint32_t n);
  // Completes the run with "agent.run.end" (status ok); no-op once complete.
  void record_complete(double final_loss);
  // Completes the run with an "error" event (status error) carrying the
  // first 256 characters of `message`; no-op once complete.
  void record_error(std::string_view message);
  // NonPositiveThreshold unless threshold > 0 (checked first, even on a
  // completed run), then RunComplete. Scans the buffered steps that arrived
  // since the last scan: a step is flagged when its reward rose over the
  // previous one by more than `threshold` sample standard deviations
  // (floored at 1e-9) and its KL exceeds max(1.5 x median KL, 0.05). Needs
  // four buffered steps with four finite rewards, else finds nothing and
  // leaves the scan mark. Gives this call's findings.
  Result<std::vector<RewardHackingFinding>, AlignmentDiagnosticsError> detect_reward_hacking(double threshold);

  std::size_t training_step_count() const;
  std::size_t pair_reading_count() const;
  std::size_t reward_hacking_finding_count() const;
  // Every event ever emitted, steps evicted from the buffer included.
  std::size_t event_count() const { return events_->event_count(); }
  std::vector<TrainingStep> snapshot() const;
  std::vector<RewardHackingFinding> findings_snapshot() const;
  const std::shared_ptr<tamrix::AgentDiagnostics>& collector() const noexcept { return events_; }

  // The three verdicts over copies of the state; never fails.
  AlignmentReport report() const;
  // {"run_id","pairs","training_steps","reward_hacking_findings",
  //  "pair_summary","training_summary","reward_hacking"} in that order, each
  // summary {"severity","message"}.
  std::string report_json() const;
  // "[" + every event's canonical text, in append order, + "]". The
  // canonical writer cannot fail.
  std::string events_json() const;
  // Arrays of {"kl","loss","reward","step"}, {"kl_divergence","n",
  // "reward_margin","win_rate"} and {"kl_value","label","reward_value",
  // "reward_zscore","step"}; non-finite floats as null.
  std::string training_steps_json() const;
  std::string pair_readings_json() const;
  std::string reward_hacking_findings_json() const;

 private:
  AlignmentDiagnostics(AlignmentDiagnosticsConfig config, std::string run_id);
  void emit(tamrix::TraceEventType type, std::optional<tamrix::TraceEventStatus> status, core::Value payload);

  struct RunState {
    std::vector<PairReading> pair_readings;
    std::vector<RewardHackingFinding> findings;
    std::deque<TrainingStep> training_steps;
    std::uint64_t total_steps = 0;
    std::uint64_t scanned_steps = 0;
    bool started = false;
    bool completed = false;
  };

  const std::string adapter_name_;
  const std::string method_;
  const std::string base_model_;
  const std::uint64_t window_;
  const std::string run_id_;
  mutable std::mutex mutex_;
  RunState state_;
  std::shared_ptr<tamrix::AgentDiagnostics> events_;
};

// The payload text of the run-start event for these values:
// {"adapter_name","alignment_phase":"start","base_model","method"}.
std::string canonical_run_start_payload(std::string_view adapter_name, std::string_view base_model,
                                        std::string_view method);
// The payload text of a training-step event:
// {"alignment_phase":"step","kl","loss","reward","step"}, non-finite as null.
std::string canonical_training_step_payload(std::uint64_t step, double reward, double kl, double loss);

}  // namespace quorvel::tools::align_serving
