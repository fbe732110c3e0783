/*
 * Checks a model search from its builder to its follow-ups, and then the builder of the engine
 * that holds the registry and the tracker. A workflow builder is filled, build() checks it, and
 * run() searches the parameters, tracks the result if asked and registers the model last. That
 * order decides what a failure leaves behind, so the failure tests inspect the engine afterwards.
 * Each case that needs a clean registry and tracker makes its own engine.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "ml/engine/workflow/workflow.hpp"
#include "ml/linear/estimators.hpp"

namespace quorvel::ml::engine {
namespace {

using V = ParamValue;

std::string error_of(const auto& result) { return result ? std::string("no error") : result.error().to_string(); }

struct Data {
  Matrix x;
  std::vector<double> y;
};

// y = 2 a - b + 0.5 plus a wobble, so ridge's alpha matters a little.
Data line(std::size_t rows) {
  Data d{Matrix(rows, 2), std::vector<double>(rows)};
  for (std::size_t i = 0; i < rows; ++i) {
    // 37 shares no factor with the row counts used here (12, 20, 30), so column a takes each
    // multiple of 1/rows below 1 once. For 30 rows, row 1 gets a = 7/30 and b = 11/17.
    const double a = static_cast<double>((i * 37) % rows) / static_cast<double>(rows);
    const double b = static_cast<double>((i * 11) % 17) / 17.0;
    d.x(i, 0) = a;
    d.x(i, 1) = b;
    d.y[i] = 2 * a - b + 0.5 + 0.05 * std::sin(static_cast<double>(i));
  }
  return d;
}

std::shared_ptr<const DynEstimator> ridge() {
  return std::make_shared<const linear::LinearEstimator<linear::RidgeParams>>();
}

const model_selection::ParamGrid kAlphas{{"alpha", {V::real(0.01), V::real(1.0), V::real(100.0)}}};

// Predicts NaN for every row, so every r2 score is NaN.
class NaNModel final : public DynFittedModel {
 public:
  Result<std::vector<double>, MlError> predict(MatrixView x) const override {
    return std::vector<double>(x.rows(), std::numeric_limits<double>::quiet_NaN());
  }
};
class NaNEstimator final : public DynEstimator {
 public:
  Result<std::unique_ptr<DynFittedModel>, MlError> fit(MatrixView, VectorView, const FitOptions&) const override {
    return std::unique_ptr<DynFittedModel>(std::make_unique<NaNModel>());
  }
  ParamMap get_params() const override { return {}; }
  // The map is ignored: whatever parameters arrive, an equal estimator comes back.
  Result<std::unique_ptr<DynEstimator>, MlError> with_params(const ParamMap&) const override { return clone_box(); }
  std::unique_ptr<DynEstimator> clone_box() const override { return std::make_unique<NaNEstimator>(); }
  EstimatorKind kind() const override { return EstimatorKind::Regressor; }
};

// The common recipe. Tests vary it by calling a setter again, since the later call replaces the
// earlier value. The fixed seed keeps the shuffled folds repeatable.
MlWorkflowBuilder ridge_workflow(const Data& d) {
  MlWorkflowBuilder b;
  b.estimator(ridge()).param_grid(kAlphas).scoring("r2").cv(4).cv_seed(3).data(d.x, d.y);
  return b;
}

// The builder is const and builds a new workflow per call, so one builder can be run twice. The
// workflow itself is used up, as run is called on an rvalue.
Result<MlWorkflowResult, MlError> run(const MlWorkflowBuilder& builder, MlEngine& engine) {
  QV_TRY_ASSIGN(MlWorkflow workflow, builder.build());
  return std::move(workflow).run(engine);
}

void expect_untouched(MlEngine& engine) {
  EXPECT_TRUE(engine.registry().list().empty());
  auto runs = engine.tracker().list_runs();
  // A failed ASSERT_TRUE returns from this helper alone and the calling test goes on; it guards
  // the dereference below.
  ASSERT_TRUE(runs);
  EXPECT_TRUE(runs->empty());
}

TEST(MlWorkflowBuilder, RefusesMissingPiecesAndFillsTheScoring) {
  const Data d = line(12);
  EXPECT_EQ(error_of(MlWorkflowBuilder().estimator(ridge()).build()),
            "invalid input: data not set \u2014 call .data(x, y) on the workflow builder");
  // Data and estimator are both absent and the data is named, so it is checked first.
  EXPECT_EQ(error_of(MlWorkflowBuilder().build()),
            "invalid input: data not set \u2014 call .data(x, y) on the workflow builder");
  EXPECT_EQ(error_of(MlWorkflowBuilder().data(d.x, d.y).build()),
            "invalid input: estimator not set \u2014 call .estimator(...) on the workflow builder");
  const std::vector<double> short_y(11, 0.0);
  EXPECT_EQ(error_of(MlWorkflowBuilder().estimator(ridge()).data(d.x, short_y).build()),
            "dimension mismatch: expected X has 12 samples, got y has 11 samples");

  auto plain = MlWorkflowBuilder().estimator(ridge()).data(d.x, d.y).build();
  ASSERT_TRUE(plain) << error_of(plain);
  // These are the defaults of a recipe that sets just estimator and data: five shuffled folds
  // without a seed, no follow-ups and an empty grid.
  EXPECT_EQ(plain->scoring, "accuracy");
  EXPECT_EQ(plain->cv, 5u);
  EXPECT_TRUE(plain->cv_shuffle);
  EXPECT_FALSE(plain->cv_seed);
  EXPECT_FALSE(plain->register_as);
  EXPECT_FALSE(plain->track_experiment);
  EXPECT_TRUE(plain->param_grid.empty());

  MlWorkflowBuilder full = ridge_workflow(d);
  full.cv_shuffle(false).register_as("m").track_experiment("t");
  auto built = full.build();
  ASSERT_TRUE(built) << error_of(built);
  EXPECT_EQ(built->scoring, "r2");
  EXPECT_EQ(built->cv, 4u);
  EXPECT_FALSE(built->cv_shuffle);
  EXPECT_EQ(built->cv_seed, std::optional<std::uint64_t>(3));
  EXPECT_EQ(built->register_as, std::optional<std::string>("m"));
  EXPECT_EQ(built->track_experiment, std::optional<std::string>("t"));
  EXPECT_EQ(built->param_grid, kAlphas);
  EXPECT_EQ(built->x.rows(), 12u);
  EXPECT_EQ(built->y, d.y);
  // The builder keeps its settings for another recipe.
  EXPECT_TRUE(full.build());
}

TEST(MlWorkflow, SearchFailuresEndTheRunBeforeAnyFollowUp) {
  const Data d = line(12);
  struct Case {
    std::uint64_t cv;
    std::string scoring;
    std::string message;
    MlError::Kind kind;
  };
  // Fold count errors have the kind Message and print without a prefix; the unknown scorer is
  // InvalidInput and prints with one. With 12 rows, 13 is the first fold count that is too large.
  const Case cases[] = {
      {1, "r2", "n_splits must be >= 2, got 1", MlError::Kind::Message},
      {0, "r2", "n_splits must be >= 2, got 0", MlError::Kind::Message},
      {13, "r2", "n_splits (13) > n_samples (12)", MlError::Kind::Message},
      {3, "no_such_score", "invalid input: unknown scorer: 'no_such_score'", MlError::Kind::InvalidInput},
  };
  for (const Case& c : cases) {
    MlEngine engine;
    MlWorkflowBuilder b = ridge_workflow(d);
    // Both follow-ups are requested, so an untouched engine shows that the search comes before a
    // run is started or a version registered.
    b.cv(c.cv).scoring(c.scoring).register_as("m").track_experiment("t");
    auto r = run(b, engine);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().to_string(), c.message);
    EXPECT_EQ(r.error().kind(), c.kind) << c.message;
    expect_untouched(engine);
  }
}

TEST(MlWorkflow, WithoutFollowUpsNothingIsTouched) {
  const Data d = line(30);
  MlEngine engine;
  auto r = run(ridge_workflow(d), engine);
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(r->scoring, "r2");
  EXPECT_FALSE(r->registered_model_name);
  EXPECT_FALSE(r->registered_version);
  EXPECT_FALSE(r->tracker_run_id);
  EXPECT_GT(r->best_score, 0.9);
  expect_untouched(engine);

  // The best model is the estimator refitted on all rows with best_params.
  ASSERT_NE(r->best_model, nullptr);
  ASSERT_EQ(r->best_params.size(), 1u);
  auto again = ridge()->with_params(r->best_params);
  ASSERT_TRUE(again);
  auto refit = (*again)->fit(d.x, d.y, FitOptions{});
  ASSERT_TRUE(refit);
  // Compared without a tolerance: the same rows, in the same order and with the same parameters,
  // must repeat the same arithmetic.
  EXPECT_EQ(*r->best_model->predict(d.x), *(*refit)->predict(d.x));
}

TEST(MlWorkflow, TrackedAndRegistered) {
  const Data d = line(30);
  MlEngine engine;
  MlWorkflowBuilder b = ridge_workflow(d);
  b.register_as("m").track_experiment("ridge search");
  auto first = run(b, engine);
  ASSERT_TRUE(first) << error_of(first);
  EXPECT_EQ(first->registered_model_name, std::optional<std::string>("m"));
  EXPECT_EQ(first->registered_version, std::optional<std::uint32_t>(1));
  ASSERT_TRUE(first->tracker_run_id);

  auto record = engine.tracker().get_run(*first->tracker_run_id);
  ASSERT_TRUE(record) << error_of(record);
  EXPECT_EQ(record->name, "ridge search");
  EXPECT_EQ(run_status_text(record->status), "COMPLETED");
  // The run stores the winning parameters, not the whole grid, and a single metric named after the
  // scorer.
  EXPECT_EQ(record->params, first->best_params);
  ASSERT_EQ(record->metrics.size(), 1u);
  ASSERT_EQ(record->metrics.count("r2"), 1u);
  ASSERT_EQ(record->metrics.at("r2").size(), 1u);
  EXPECT_EQ(record->metrics.at("r2")[0].value, first->best_score);

  auto version = engine.registry().get("m", 1);
  ASSERT_TRUE(version) << error_of(version);
  EXPECT_EQ(version->artifact.algorithm_name, "m");
  EXPECT_EQ(version->artifact.version, 1u);
  // The registry entry carries metadata but no serialised model, so the fitted model is reached
  // through best_model of the result.
  EXPECT_TRUE(version->artifact.model_bytes.empty());
  // The sample and feature counts match the shape of X, 30 by 2. The fit time is recorded as 0.0
  // and the optional fields stay unset.
  EXPECT_EQ(version->artifact.metadata, (TrainingMetadata{.n_samples = 30,
                                                          .n_features = 2,
                                                          .fit_time_secs = 0.0,
                                                          .n_iterations = std::nullopt,
                                                          .feature_importances = std::nullopt,
                                                          .feature_names = std::nullopt}));

  auto second = run(b, engine);
  ASSERT_TRUE(second) << error_of(second);
  EXPECT_EQ(second->registered_version, std::optional<std::uint32_t>(2));
  EXPECT_NE(second->tracker_run_id, first->tracker_run_id);
  // Two numbers meet here: the registry's version is 2, but the version field inside the artifact
  // stays 1. Look entries up by the registry's number.
  EXPECT_EQ(engine.registry().get("m", 2)->artifact.version, 1u);
  EXPECT_EQ(engine.tracker().list_runs()->size(), 2u);
}

TEST(MlWorkflow, EmptyNamesFailInTheirStep) {
  const Data d = line(20);
  {
    MlEngine engine;
    MlWorkflowBuilder b = ridge_workflow(d);
    // Tracking comes before registering, so a bad run name also keeps the validly named model out
    // of the registry.
    b.track_experiment("").register_as("m");
    EXPECT_EQ(error_of(run(b, engine)), "invalid input: run name must not be empty");
    expect_untouched(engine);
  }
  {
    MlEngine engine;
    MlWorkflowBuilder b = ridge_workflow(d);
    // Here the run is tracked in full before registration fails, and it is not rolled back: it
    // stays Completed with its metric and parameters.
    b.track_experiment("t").register_as("");
    EXPECT_EQ(error_of(run(b, engine)), "invalid input: model name must not be empty");
    EXPECT_TRUE(engine.registry().list().empty());
    auto runs = engine.tracker().list_runs();
    ASSERT_TRUE(runs);
    ASSERT_EQ(runs->size(), 1u);
    EXPECT_EQ(runs->front().status, RunStatus::Completed);
    EXPECT_EQ(runs->front().metrics.count("r2"), 1u);
    EXPECT_FALSE(runs->front().params.empty());
  }
  {
    MlEngine engine;
    MlWorkflowBuilder b = ridge_workflow(d);
    b.register_as("");
    EXPECT_EQ(error_of(run(b, engine)), "invalid input: model name must not be empty");
    expect_untouched(engine);
  }
}

TEST(MlWorkflow, NaNBestScoreStopsAtTheMetricCheck) {
  const Data d = line(20);
  MlEngine engine;
  MlWorkflowBuilder b;
  b.estimator(std::make_shared<const NaNEstimator>()).scoring("r2").cv(2).data(d.x, d.y);
  b.track_experiment("t").register_as("m");
  // The search itself accepts a NaN score; logging the metric refuses it. By then the run has been
  // started, but it is neither completed nor is the model registered.
  EXPECT_EQ(error_of(run(b, engine)), "invalid input: metric value must be finite, got NaN for 'r2'");
  EXPECT_TRUE(engine.registry().list().empty());
  auto runs = engine.tracker().list_runs();
  ASSERT_TRUE(runs);
  ASSERT_EQ(runs->size(), 1u);
  // The failed step ends the workflow at once, so the run keeps the status it had while the metric
  // was logged.
  EXPECT_EQ(run_status_text(runs->front().status), "RUNNING");
  EXPECT_TRUE(runs->front().metrics.empty());

  // Untracked, the NaN score is the result.
  MlEngine quiet;
  MlWorkflowBuilder plain;
  plain.estimator(std::make_shared<const NaNEstimator>()).scoring("r2").cv(2).data(d.x, d.y);
  auto r = run(plain, quiet);
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_TRUE(std::isnan(r->best_score));
}

}  // namespace
}  // namespace quorvel::ml::engine

namespace quorvel::ml::engine {
namespace {

TEST(MlEngineBuilder, KeepsWhatItIsGivenAndMakesTheRest) {
  auto shared = std::make_unique<InMemoryModelRegistry>();
  InMemoryModelRegistry handle = *shared;  // copies share the map
  // The registry is handed over and the tracker left out, so build() has to create the tracker.
  // handle was copied before the move and lets the test look into the registry from outside.
  auto built = MlEngineBuilder{.registry = ModelRegistry(std::move(shared))}.build();
  ASSERT_TRUE(built) << error_of(built);
  ModelArtifact artifact;
  artifact.algorithm_name = "m";
  ASSERT_TRUE(built->registry().register_model("m", artifact));
  EXPECT_EQ(handle.list().size(), 1u);
  EXPECT_FALSE(built->model_dir());
  auto runs = built->tracker().list_runs();
  ASSERT_TRUE(runs);
  EXPECT_TRUE(runs->empty());
}

TEST(MlEngineBuilder, ADirectoryBelowAFileIsTheSystemsError) {
  // The process id keeps test processes that run at the same time out of each other's directory.
  const std::filesystem::path root = std::filesystem::temp_directory_path() / ("engine-builder-" + std::to_string(::getpid()));
  std::filesystem::create_directories(root);
  { std::ofstream(root / "file") << "x"; }
  // The path element named file is a regular file, so no directory can be created below it and
  // build() has to pass on the failure.
  auto built = MlEngineBuilder{.model_dir = root / "file" / "below"}.build();
  // rfind with position 0 tests for a prefix; the rest of the message is left open because it
  // depends on the system.
  EXPECT_EQ(error_of(built).rfind("I/O error: ", 0), 0u) << error_of(built);
  // Neither a nor b exists yet, so build() has to create the parent as well.
  auto made = MlEngineBuilder{.model_dir = root / "a" / "b"}.build();
  ASSERT_TRUE(made) << error_of(made);
  EXPECT_TRUE(std::filesystem::is_directory(root / "a" / "b"));
  EXPECT_EQ(*made->model_dir(), root / "a" / "b");
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace quorvel::ml::engine
