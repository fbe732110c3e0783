// The experiment tracker: TrackerBackend, the operations every back end
// offers, and ExperimentTracker, the facade that checks metric values and
// artifact names before a back end sees them.
//
// Every operation gives its result or an MlError; an unknown run id is
// InvalidInput "run '<id>' not found". log_metric's automatic step is the
// number of entries the key already has, whatever steps they carry;
// log_metrics appends one entry per key in key order, all with one
// timestamp, and accepts any float (the facade checks single values only).
// end_run, fail_run and kill_run set the status and overwrite end_time
// whatever the status was. get_run and list_runs give copies.
//
// The facade refuses, changing nothing:
//   a non-finite metric: "metric value must be finite, got NaN for 'loss'"
//     ("inf", "-inf" for the infinities);
//   an empty artifact name: "artifact name must not be empty";
//   one with a NUL byte, ".." anywhere or a leading '/': "artifact name 'a..b'
//     is invalid: must not contain null bytes, traversal '..', or leading '/'".
//
// Back ends are safe for concurrent use; the facade adds no state.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "ml/engine/tracker/run_record.hpp"

namespace quorvel::ml::engine {

using MetricMap = std::map<std::string, double, std::less<>>;

class TrackerBackend {
 public:
  virtual ~TrackerBackend() = default;
  virtual Result<std::string, MlError> start_run(std::string_view name) = 0;
  virtual Result<std::string, MlError> start_experiment_run(std::string_view experiment, std::string_view name) = 0;
  virtual Result<void, MlError> log_params(std::string_view run_id, const ParamMap& params) = 0;
  virtual Result<void, MlError> log_metric(std::string_view run_id, std::string_view key, double value) = 0;
  virtual Result<void, MlError> log_metric_at(std::string_view run_id, std::string_view key, double value,
                                              std::uint64_t step) = 0;
  virtual Result<void, MlError> log_metrics(std::string_view run_id, const MetricMap& metrics) = 0;
  virtual Result<void, MlError> log_artifact(std::string_view run_id, std::string_view name,
                                             std::span<const std::uint8_t> data) = 0;
  virtual Result<void, MlError> set_tag(std::string_view run_id, std::string_view key, std::string_view value) = 0;
  virtual Result<std::vector<LocalMetricEntry>, MlError> get_metric_history(std::string_view run_id,
                                                                            std::string_view key) = 0;
  virtual Result<void, MlError> end_run(std::string_view run_id) = 0;
  virtual Result<void, MlError> fail_run(std::string_view run_id) = 0;
  virtual Result<void, MlError> kill_run(std::string_view run_id) = 0;
  virtual Result<LocalRunRecord, MlError> get_run(std::string_view run_id) = 0;
  virtual Result<std::vector<LocalRunRecord>, MlError> list_runs() = 0;
};

// The number after "run-" (one leading '+' allowed), 0 for another form or
// past 64 bits.
std::uint64_t run_number(std::string_view run_id) noexcept;
// The in-memory order of list_runs: the later start first, then the larger
// run number.
bool newer_run_first(const LocalRunRecord& a, const LocalRunRecord& b) noexcept;

// Runs kept in this process only. Copies share the runs.
class InMemoryTracker final : public TrackerBackend {
 public:
  InMemoryTracker();

  Result<std::string, MlError> start_run(std::string_view name) override;
  Result<std::string, MlError> start_experiment_run(std::string_view experiment, std::string_view name) override;
  Result<void, MlError> log_params(std::string_view run_id, const ParamMap& params) override;
  Result<void, MlError> log_metric(std::string_view run_id, std::string_view key, double value) override;
  Result<void, MlError> log_metric_at(std::string_view run_id, std::string_view key, double value,
                                      std::uint64_t step) override;
  Result<void, MlError> log_metrics(std::string_view run_id, const MetricMap& metrics) override;
  Result<void, MlError> log_artifact(std::string_view run_id, std::string_view name,
                                     std::span<const std::uint8_t> data) override;
  Result<void, MlError> set_tag(std::string_view run_id, std::string_view key, std::string_view value) override;
  Result<std::vector<LocalMetricEntry>, MlError> get_metric_history(std::string_view run_id,
                                                                    std::string_view key) override;
  Result<void, MlError> end_run(std::string_view run_id) override;
  Result<void, MlError> fail_run(std::string_view run_id) override;
  Result<void, MlError> kill_run(std::string_view run_id) override;
  Result<LocalRunRecord, MlError> get_run(std::string_view run_id) override;
  Result<std::vector<LocalRunRecord>, MlError> list_runs() override;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

class ExperimentTracker {
 public:
  explicit ExperimentTracker(std::unique_ptr<TrackerBackend> backend) : backend_(std::move(backend)) {}

  TrackerBackend& backend() noexcept { return *backend_; }

  Result<std::string, MlError> start_run(std::string_view name) { return backend_->start_run(name); }
  Result<std::string, MlError> start_experiment_run(std::string_view experiment, std::string_view name) {
    return backend_->start_experiment_run(experiment, name);
  }
  Result<void, MlError> log_params(std::string_view run_id, const ParamMap& params) {
    return backend_->log_params(run_id, params);
  }
  Result<void, MlError> log_metric(std::string_view run_id, std::string_view key, double value);
  Result<void, MlError> log_metric_at(std::string_view run_id, std::string_view key, double value, std::uint64_t step);
  Result<void, MlError> log_metrics(std::string_view run_id, const MetricMap& metrics) {
    return backend_->log_metrics(run_id, metrics);
  }
  Result<void, MlError> log_artifact(std::string_view run_id, std::string_view name,
                                     std::span<const std::uint8_t> data);
  Result<void, MlError> set_tag(std::string_view run_id, std::string_view key, std::string_view value) {
    return backend_->set_tag(run_id, key, value);
  }
  Result<std::vector<LocalMetricEntry>, MlError> get_metric_history(std::string_view run_id, std::string_view key) {
    return backend_->get_metric_history(run_id, key);
  }
  Result<void, MlError> end_run(std::string_view run_id) { return backend_->end_run(run_id); }
  Result<void, MlError> fail_run(std::string_view run_id) { return backend_->fail_run(run_id); }
  Result<void, MlError> kill_run(std::string_view run_id) { return backend_->kill_run(run_id); }
  Result<LocalRunRecord, MlError> get_run(std::string_view run_id) { return backend_->get_run(run_id); }
  Result<std::vector<LocalRunRecord>, MlError> list_runs() { return backend_->list_runs(); }
  // The run's training history as SVG (training_history.hpp); the back
  // end's get_run error unchanged, or "run '<id>' has no metrics to plot".
  Result<std::string, MlError> plot_training_history(std::string_view run_id);

 private:
  std::unique_ptr<TrackerBackend> backend_;
};

}  // namespace quorvel::ml::engine
