// The declared training run: one estimator, a grid of its hyper-parameters,
// a scoring name and K-fold settings, with two optional follow-ups, a run in
// the engine's experiment tracker and a version in its model registry.
//
//   MlEngine engine;  // in-memory registry and tracker
//   auto workflow = MlWorkflowBuilder()
//                       .estimator(ridge)
//                       .param_grid({{"alpha", {ParamValue::real(0.1), ParamValue::real(1.0)}}})
//                       .scoring("r2")
//                       .register_as("price")
//                       .data(x, y)
//                       .build();
//   Result<MlWorkflowResult, MlError> r = std::move(*workflow).run(engine);
//
// build refuses, in order: no data (InvalidInput "data not set — call
// .data(x, y) on the workflow builder"), no estimator ("estimator not set —
// call .estimator(...) on the workflow builder"), then the error of
// check_consistent_length(x, y); an unset scoring becomes "accuracy".
//
// run, in order; the first error ends it unchanged, nothing is retried or
// undone:
//   1. grid_search_fit over KFold(cv, cv_shuffle, cv_seed), refitting the
//      best on all rows; a cv below 2 (or above the rows) is the splitter's
//      bare Message ("n_splits must be >= 2, got 1"), before anything is
//      tracked or registered;
//   2. with track_experiment: an empty name is InvalidInput "run name must
//      not be empty"; start_run, log_params(best_params), log_metric(scoring,
//      best_score) through the tracker's finite-metric check (a NaN best
//      score fails there and leaves the run RUNNING), end_run; a failure
//      here means no registration;
//   3. with register_as: an empty name is InvalidInput "model name must not
//      be empty" (after any tracking); register_model of an artifact named
//      register_as, artifact version 1, n_samples / n_features of x,
//      fit_time_secs 0 and empty model_bytes (the fitted model is not
//      serialised); the registry numbers the version.
// Without either follow-up the tracker and the registry are not touched.
//
// A recipe is consumed by its run. MlEngine is used from one thread at a
// time by a run; its registry and tracker back ends are themselves safe for
// concurrent use.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "ml/core/estimator.hpp"
#include "ml/core/matrix.hpp"
#include "ml/core/ml_error.hpp"
#include "ml/engine/registry/registry.hpp"
#include "ml/engine/tracker/tracker.hpp"
#include "ml/model_selection/search.hpp"

namespace quorvel::ml::engine {

// The registry and the tracker a workflow run writes to, and the model
// directory the registry lives in when it is on disk.
class MlEngine {
 public:
  // An in-memory registry and tracker.
  MlEngine();
  MlEngine(ModelRegistry registry, ExperimentTracker tracker,
           std::optional<std::filesystem::path> model_dir = std::nullopt)
      : registry_(std::move(registry)), tracker_(std::move(tracker)), model_dir_(std::move(model_dir)) {}

  ModelRegistry& registry() noexcept { return registry_; }
  ExperimentTracker& tracker() noexcept { return tracker_; }
  const std::optional<std::filesystem::path>& model_dir() const noexcept { return model_dir_; }

 private:
  ModelRegistry registry_;
  ExperimentTracker tracker_;
  std::optional<std::filesystem::path> model_dir_;
};

// What an MlEngine is made of. build keeps a registry or tracker it is
// given; without a registry and without a directory it makes an in-memory
// one, with a directory it creates the directory and its missing parents
// and opens a filesystem registry there (a failure is the Io error, "I/O
// error: <the system's text>", and nothing is made); without a tracker it
// makes an empty in-memory one. The directory is kept as given.
struct MlEngineBuilder {
  std::optional<std::filesystem::path> model_dir = std::nullopt;
  std::optional<ModelRegistry> registry = std::nullopt;
  std::optional<ExperimentTracker> tracker = std::nullopt;

  Result<MlEngine, MlError> build() &&;
};

struct MlWorkflowResult {
  std::string scoring;
  std::optional<std::string> registered_model_name;
  std::optional<std::string> tracker_run_id;
  std::optional<std::uint32_t> registered_version;
  ParamMap best_params;
  double best_score = 0.0;
  // The estimator refitted on all of x and y with best_params.
  std::unique_ptr<DynFittedModel> best_model;
};

struct MlWorkflow {
  std::shared_ptr<const DynEstimator> estimator;
  model_selection::ParamGrid param_grid;
  std::string scoring;
  std::uint64_t cv = 5;
  bool cv_shuffle = true;
  std::optional<std::uint64_t> cv_seed;
  std::optional<std::string> register_as;
  std::optional<std::string> track_experiment;
  Matrix x;
  std::vector<double> y;

  Result<MlWorkflowResult, MlError> run(MlEngine& engine) &&;
};

class MlWorkflowBuilder {
 public:
  MlWorkflowBuilder& estimator(std::shared_ptr<const DynEstimator> estimator);
  MlWorkflowBuilder& param_grid(model_selection::ParamGrid grid);
  MlWorkflowBuilder& scoring(std::string scoring);
  MlWorkflowBuilder& cv(std::uint64_t folds);
  MlWorkflowBuilder& cv_shuffle(bool shuffle);
  MlWorkflowBuilder& cv_seed(std::optional<std::uint64_t> seed);
  MlWorkflowBuilder& register_as(std::string model_name);
  MlWorkflowBuilder& track_experiment(std::string run_name);
  // Copies of the caller's arrays.
  MlWorkflowBuilder& data(MatrixView x, VectorView y);

  // A recipe holding copies of the settings; the builder stays usable.
  Result<MlWorkflow, MlError> build() const;

 private:
  std::shared_ptr<const DynEstimator> estimator_;
  model_selection::ParamGrid param_grid_;
  std::optional<std::string> scoring_;
  std::uint64_t cv_ = 5;
  bool cv_shuffle_ = true;
  std::optional<std::uint64_t> cv_seed_;
  std::optional<std::string> register_as_;
  std::optional<std::string> track_experiment_;
  std::optional<Matrix> x_;
  std::vector<double> y_;
};

}  // namespace quorvel::ml::engine
