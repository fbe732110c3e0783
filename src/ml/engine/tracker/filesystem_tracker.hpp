// FilesystemTracker: the tracker back end that keeps each run as one JSON
// file in its directory D (run_record.hpp gives the form), so runs outlive
// the process and a later tracker over D sees them.
//
//   D/<run_id>.json                  the run record
//   D/<run_id>_artifacts/<name>      the bytes of a logged artifact
//
// Opening creates D with its parents and sets the run counter to the largest
// n among the entries named run-n.json (n decimal, one leading '+' allowed,
// within 64 bits), 0 when there is none or D cannot be listed.
//
// Every operation reads the run's file anew (nothing is cached); a change is
// load, change (as the in-memory back end changes its record), save. A save
// goes through a synced temporary file renamed onto the run file, so a crash
// or a failed write leaves the previous file whole. start_run publishes its
// file with a rename that never replaces: a run file that another process or
// tracker made under the next number is left alone and the next number is
// taken instead.
//
// A run id from a caller names a file of D only when it is one file name:
// one holding '/' or NUL, or "." or "..", is "run '<id>' not found" before
// any file is touched. So is a run whose file is missing, unreadable or not
// UTF-8; a file that is not a record is "failed to deserialize run '<id>':
// <reason> at line L column C". log_artifact refuses a name that resolves
// (links followed) outside D/<run_id>_artifacts: "artifact path '<name>'
// escapes artifact directory", writing nothing; an artifact whose
// sub-folder is missing is an I/O error and records nothing.
//
// list_runs reads every D/*.json, skipping what does not load, newest start
// first; equal starts keep the listing's order.
//
// Thread safety: any number of threads may share one tracker (copies share
// it too). Run ids are drawn under one mutex; each run's load-change-save
// cycle runs under a mutex chosen by its id, so concurrent changes to one run
// through one tracker lose nothing. Other processes, or other trackers over
// D, are not coordinated with: their overlapping changes to one run keep the
// later save.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "ml/engine/tracker/tracker.hpp"

namespace quorvel::ml::engine {

struct FilesystemTrackerOptions {
  // Test hook: runs inside every run-file save once the temporary file is
  // whole, just before it is renamed onto the run file.
  std::function<void(const std::filesystem::path& temporary)> before_rename;
};

class FilesystemTracker final : public TrackerBackend {
 public:
  // I/O error when D cannot be created.
  static Result<FilesystemTracker, MlError> open(const std::filesystem::path& dir,
                                                 FilesystemTrackerOptions options = {});

  const std::filesystem::path& directory() const noexcept;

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

  struct State;  // opaque: the directory, the counter and the run mutexes

 private:
  explicit FilesystemTracker(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace quorvel::ml::engine
