/*
 * Assembles an engine from a registry and a tracker, collects the settings of a training run, and
 * executes that run. The workflow builder's setters fill optional fields, build checks them and
 * copies them into a recipe, and run consumes the recipe. Within run, data flows from the grid
 * search into the result, and the optional tracking and registration steps then read from that
 * result and from the recipe. Errors return at once, so a later step can rely on the earlier ones
 * having succeeded.
 */
#include "ml/engine/workflow/workflow.hpp"

#include <filesystem>
#include <utility>

#include "ml/core/checks.hpp"
#include "ml/core/model_artifact.hpp"
#include "ml/engine/registry/filesystem_registry.hpp"
#include "ml/model_selection/splitters.hpp"

namespace quorvel::ml::engine {

MlEngine::MlEngine()
    : registry_(std::make_unique<InMemoryModelRegistry>()), tracker_(std::make_unique<InMemoryTracker>()) {}

// Consumes the builder, since its members are moved into the engine. A registry that was supplied
// takes precedence: model_dir is then not opened, but the engine still stores it.
Result<MlEngine, MlError> MlEngineBuilder::build() && {
  if (!registry) {
    if (!model_dir) {
      registry.emplace(std::make_unique<InMemoryModelRegistry>());
    } else {
      // An empty path is the working directory, which the path library would
      // not create or open as such.
      const std::filesystem::path root = model_dir->empty() ? std::filesystem::path(".") : *model_dir;
      QV_TRY_ASSIGN(FilesystemModelRegistry opened, FilesystemModelRegistry::open(root));
      registry.emplace(std::make_unique<FilesystemModelRegistry>(std::move(opened)));
    }
  }
  if (!tracker) tracker.emplace(std::make_unique<InMemoryTracker>());
  // The directory is passed on as given, so an empty path stays empty in the engine although the
  // registry was opened at ".".
  return MlEngine(std::move(*registry), std::move(*tracker), std::move(model_dir));
}

// Like the setters below, it overwrites any earlier value and returns the builder for chaining.
// Nothing is validated before build.
MlWorkflowBuilder& MlWorkflowBuilder::estimator(std::shared_ptr<const DynEstimator> estimator) {
  estimator_ = std::move(estimator);
  return *this;
}
MlWorkflowBuilder& MlWorkflowBuilder::param_grid(model_selection::ParamGrid grid) {
  param_grid_ = std::move(grid);
  return *this;
}
MlWorkflowBuilder& MlWorkflowBuilder::scoring(std::string scoring) {
  scoring_ = std::move(scoring);
  return *this;
}
MlWorkflowBuilder& MlWorkflowBuilder::cv(std::uint64_t folds) {
  cv_ = folds;
  return *this;
}
MlWorkflowBuilder& MlWorkflowBuilder::cv_shuffle(bool shuffle) {
  cv_shuffle_ = shuffle;
  return *this;
}
MlWorkflowBuilder& MlWorkflowBuilder::cv_seed(std::optional<std::uint64_t> seed) {
  cv_seed_ = seed;
  return *this;
}
MlWorkflowBuilder& MlWorkflowBuilder::register_as(std::string model_name) {
  register_as_ = std::move(model_name);
  return *this;
}
MlWorkflowBuilder& MlWorkflowBuilder::track_experiment(std::string run_name) {
  track_experiment_ = std::move(run_name);
  return *this;
}
// Both arrays are replaced together, so x_ alone shows whether data has been set.
MlWorkflowBuilder& MlWorkflowBuilder::data(MatrixView x, VectorView y) {
  x_ = x.to_matrix();
  y_ = y.to_vector();
  return *this;
}

Result<MlWorkflow, MlError> MlWorkflowBuilder::build() const {
  if (!x_) return Err(MlError::invalid_input("data not set \u2014 call .data(x, y) on the workflow builder"));
  if (!estimator_) {
    return Err(MlError::invalid_input("estimator not set \u2014 call .estimator(...) on the workflow builder"));
  }
  // Dereferencing x_ is valid only because its absence was refused above.
  QV_TRY(check_consistent_length(*x_, y_));
  // Copies leave the builder intact for another build; the estimator is the exception, as recipes
  // share it by pointer. Only an unset scoring gets the default, while an explicitly empty string
  // is kept.
  return MlWorkflow{.estimator = estimator_,
                    .param_grid = param_grid_,
                    .scoring = scoring_ ? *scoring_ : std::string("accuracy"),
                    .cv = cv_,
                    .cv_shuffle = cv_shuffle_,
                    .cv_seed = cv_seed_,
                    .register_as = register_as_,
                    .track_experiment = track_experiment_,
                    .x = *x_,
                    .y = y_};
}

Result<MlWorkflowResult, MlError> MlWorkflow::run(MlEngine& engine) && {
  // The estimator and the grid are moved because nothing below needs them. The scoring name is
  // copied, since it is used again as the metric name and in the result.
  model_selection::GridSearchConfig search{
      .scoring = scoring,
      .estimator = std::move(estimator),
      .cv = std::make_shared<const model_selection::KFold>(
          model_selection::KFoldConfig{.random_state = cv_seed, .n_splits = cv, .shuffle = cv_shuffle}),
      .param_grid = std::move(param_grid)};
  // x must remain intact here, as its row and column counts go into the artifact later.
  QV_TRY_ASSIGN(model_selection::SearchResult found, model_selection::grid_search_fit(search, x, y));

  MlWorkflowResult result;
  result.best_params = std::move(found.best_params);
  result.best_score = found.best_score;
  result.best_model = std::move(found.best_model);

  if (track_experiment) {
    if (track_experiment->empty()) return Err(MlError::invalid_input("run name must not be empty"));
    ExperimentTracker& tracker = engine.tracker();
    QV_TRY_ASSIGN(std::string run_id, tracker.start_run(*track_experiment));
    // Reads the parameters from result, because they were moved out of found above. The run id is
    // moved only after end_run, its last use.
    QV_TRY(tracker.log_params(run_id, result.best_params));
    QV_TRY(tracker.log_metric(run_id, scoring, result.best_score));
    QV_TRY(tracker.end_run(run_id));
    result.tracker_run_id = std::move(run_id);
  }

  if (register_as) {
    if (register_as->empty()) return Err(MlError::invalid_input("model name must not be empty"));
    ModelArtifact artifact;
    artifact.algorithm_name = *register_as;
    // A constant of the artifact itself. The version reported to the caller is the one the
    // registry returns below.
    artifact.version = 1;
    artifact.metadata.n_samples = x.rows();
    artifact.metadata.n_features = x.cols();
    artifact.metadata.fit_time_secs = 0.0;
    QV_TRY_ASSIGN(const std::uint32_t version, engine.registry().register_model(*register_as, artifact));
    result.registered_version = version;
    result.registered_model_name = *register_as;
  }

  // Moved last, because log_metric above still needs the name.
  result.scoring = std::move(scoring);
  return result;
}

}  // namespace quorvel::ml::engine
