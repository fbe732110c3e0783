// DlDiagnostics: the trainer-driven training-diagnostics session. A training
// loop records each batch's loss and learning rate and each epoch's losses;
// the session keeps them, judges the loss trend on request, and records a
// trace event (the agent framework's TraceEvent, so a session correlates
// with the surrounding agent or workflow trace) for every recording and
// every report.
//
// Thread-safe: one lock guards the records, events and counters, and each
// recording appends its record and its event under one hold, so they are
// never separated.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error_skeleton.hpp"
#include "common/result.hpp"
#include "tamrix/observability/trace_event.hpp"

namespace quorvel::tools {

struct DlDiagnosticsErrorKinds {
  enum class Kind : std::uint8_t { InvalidThreshold, InvalidWindow, EmptyRunId };
  static constexpr common::KindText<Kind> kTexts[] = {
      {Kind::InvalidThreshold, "InvalidThreshold", "dead_neuron_threshold must be in (0, 1); got "},
      {Kind::InvalidWindow, "InvalidWindow", "window must be >= 1; got "},
      {Kind::EmptyRunId, "EmptyRunId", "run_id must be a non-empty string when provided"},
  };
};

// A refused session setting; to_string() is the message.
class DlDiagnosticsError : public common::MessageError<DlDiagnosticsErrorKinds> {
 public:
  // The value in its plain shortest form: 1, 0, 1.5, NaN, inf.
  static DlDiagnosticsError invalid_threshold(double value);
  static DlDiagnosticsError invalid_window(std::uint64_t value) {
    return DlDiagnosticsError(Kind::InvalidWindow, std::to_string(value));
  }
  static DlDiagnosticsError empty_run_id() { return DlDiagnosticsError(Kind::EmptyRunId, {}); }

 private:
  using MessageError::MessageError;
};

struct BatchRecord {
  std::uint64_t batch = 0;  // session-wide batch number, never reset
  std::uint64_t epoch = 0;  // epochs recorded before this batch
  double loss = 0;
  double lr = 0;  // NaN when not given
};

struct EpochRecord {
  std::uint64_t epoch = 0;
  double train_loss = 0;
  double val_loss = 0;  // NaN when not given
};

enum class DiagnosticSeverity : std::uint8_t { Healthy, Warning, Critical, Unknown };
// "HEALTHY", "WARNING", "CRITICAL", "UNKNOWN".
std::string_view diagnostic_severity_name(DiagnosticSeverity severity) noexcept;

struct DiagnosticFinding {
  DiagnosticSeverity severity = DiagnosticSeverity::Unknown;
  std::string message;
};

struct DlReport {
  std::string run_id;
  std::uint64_t batches = 0;
  std::uint64_t epochs = 0;
  DiagnosticFinding gradient_flow;
  DiagnosticFinding dead_neurons;
  DiagnosticFinding loss_trend;
};

// The loss-trend verdict over epochs in order: UNKNOWN below 3 epochs or
// without a finite validation loss; WARNING at the first epoch k >= 2 whose
// validation loss rises while its train loss falls; else the least-squares
// train-loss slope s over the finite train losses judges: WARNING
// (underfitting) from 5 epochs when s > -0.0001, HEALTHY otherwise.
DiagnosticFinding judge_loss_trend(const std::vector<EpochRecord>& epochs);

class DlDiagnostics {
 public:
  // Checks, in this order, that the threshold lies strictly inside (0, 1),
  // that the window is at least 1 and that a given run_id is not empty; a
  // missing run_id is generated as the 32 hex digits of a random UUID.
  static Result<std::shared_ptr<DlDiagnostics>, DlDiagnosticsError> create(std::string agent_id,
                                                                           std::optional<std::string> run_id,
                                                                           double dead_neuron_threshold,
                                                                           std::uint64_t window);

  const std::string& run_id() const noexcept { return run_id_; }
  const std::string& agent_id() const noexcept { return agent_id_; }
  double dead_neuron_threshold() const noexcept { return dead_neuron_threshold_; }
  std::uint64_t window() const noexcept { return window_; }

  // Appends the batch (lr NaN when absent) and its "agent.step" event with the
  // payload {"batch","diagnostic":"dl.batch","epoch","loss","lr"}.
  void record_batch(double loss, std::optional<double> lr);
  // Appends the epoch and its "agent.step" event ("dl.epoch"). A missing train
  // loss is the mean of this epoch's finite batch losses (NaN when none), a
  // missing validation loss NaN.
  void record_epoch(std::optional<double> train_loss, std::optional<double> val_loss);

  // Copies in recording order.
  std::vector<BatchRecord> batches() const;
  std::vector<EpochRecord> epochs() const;
  std::vector<tamrix::TraceEvent> events() const;

  // Judges the epochs recorded so far, then appends an "agent.run.end" event
  // with status ok ("dl.report") after whatever was recorded meanwhile.
  DlReport report();

 private:
  DlDiagnostics(std::string agent_id, std::string run_id, double threshold, std::uint64_t window);
  tamrix::TraceEvent event(tamrix::TraceEventType type, core::Value payload) const;

  const std::string run_id_;
  const std::string agent_id_;
  const double dead_neuron_threshold_;
  const std::uint64_t window_;

  mutable std::mutex mutex_;
  std::vector<BatchRecord> batches_;
  std::vector<EpochRecord> epochs_;
  std::vector<tamrix::TraceEvent> events_;
  std::uint64_t batch_counter_ = 0;
  std::uint64_t epoch_counter_ = 0;
};

}  // namespace quorvel::tools
