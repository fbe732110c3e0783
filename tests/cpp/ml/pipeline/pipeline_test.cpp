/*
 * Checks how a pipeline fits its transformers in order, hands the result to an optional final
 * estimator, and predicts through the fitted chain. Counters shared with the doubles record how
 * many fits took place, which lets the failure table prove how far a run got before it stopped. A
 * pipeline is built from step objects that own their transformers, and fitting returns a separate
 * fitted object that is then used for prediction.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

#include "composite_test_support.hpp"

namespace quorvel::ml::pipeline {
namespace {

// The mean is (1 + 2 + 6) / 3 = 3, and the length matches the three rows of three_rows().
const std::vector<double> kY{1, 2, 6};

Matrix three_rows() { return matrix_of({{1, 2}, {3, 4}, {5, 6}}); }

TEST(Pipeline, ChainsTransformersIntoTheFinalEstimator) {
  auto first = make_counter();
  auto second = make_counter();
  auto final_fits = make_counter();
  Pipeline p;
  p.steps.push_back(PipelineStep::transformer("double", scaling(2.0, first)));
  p.steps.push_back(PipelineStep::transformer("triple", scaling(3.0, second)));
  p.final_estimator = NamedEstimator{"mean", std::make_unique<testing::MeanEstimator>(final_fits)};
  auto fitted = p.fit(dataset(three_rows()), VectorView(kY), FitOptions{});
  ASSERT_TRUE(fitted.ok()) << fitted.error().to_string();
  ASSERT_EQ(fitted->transformers.size(), 2u);
  EXPECT_EQ(fitted->transformers[0].name, "double");
  EXPECT_EQ(fitted->transformers[1].name, "triple");
  ASSERT_TRUE(fitted->final_estimator);
  EXPECT_EQ(fitted->final_estimator->first, "mean");
  // The sum is 3 when the two transformers and the estimator are fitted once apiece; a refit
  // anywhere would raise it.
  EXPECT_EQ(*first + *second + *final_fits, 3);
  auto predicted = fitted->predict(dataset(matrix_of({{0, 0}, {9, 9}})));
  ASSERT_TRUE(predicted.ok());
  // Both rows get 3, the mean of kY, so the features passed in do not influence this estimator's
  // answer.
  EXPECT_EQ(*predicted, (std::vector<double>{3, 3}));
  // The receiver is unchanged, so it fits again.
  EXPECT_TRUE(p.fit(dataset(three_rows()), VectorView(kY), FitOptions{}).ok());
  // A transform error on the way to predict passes through unchanged.
  auto wide = fitted->predict(dataset(matrix_of({{1, 2, 3}})));
  ASSERT_FALSE(wide.ok());
  EXPECT_EQ(wide.error().to_string(), "dimension mismatch: expected 2 features, got 3 features");
}

TEST(Pipeline, WithoutAFinalEstimatorFitsButCannotPredict) {
  Pipeline p;
  p.steps.push_back(PipelineStep::transformer("double", scaling(2.0)));
  // A missing target is acceptable here because no final estimator asks for one.
  auto fitted = p.fit(dataset(three_rows()), std::nullopt, FitOptions{});
  ASSERT_TRUE(fitted.ok());
  EXPECT_FALSE(fitted->final_estimator);
  auto predicted = fitted->predict(dataset(three_rows()));
  ASSERT_FALSE(predicted.ok());
  // Fitting succeeds without a final estimator; the refusal comes only when predict is called.
  EXPECT_EQ(predicted.error().kind(), MlError::Kind::NotFitted);
  EXPECT_EQ(predicted.error().to_string(), "Pipeline has no final estimator — cannot predict");
  // With no steps at all as well.
  auto empty = Pipeline{}.fit(dataset(three_rows()), std::nullopt, FitOptions{});
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->predict(dataset(three_rows())).error().kind(), MlError::Kind::NotFitted);
}

struct FailureCase {
  const char* name;
  // A factory, not a stored pipeline, so that the loop can create new counters for a case and pass
  // them in to be planted in its steps.
  std::function<Pipeline(FitCounter before, FitCounter after, FitCounter final_fits)> build;
  // Empty means that fit is called without a target.
  std::optional<std::vector<double>> y;
  const char* text;
  // Expected fit counts for the three counters after the failure; 0 shows that the run never
  // reached that part.
  int want_before, want_after, want_final;
};

TEST(Pipeline, FailuresAndWhatRanBeforeThem) {
  const FailureCase cases[] = {
      {"target missing: every transformer fits first",
       [](FitCounter b, FitCounter a, FitCounter f) {
         // The missing target is noticed only when the final estimator's turn comes, so the counts
         // are 1, 1, 0.
         Pipeline p;
         p.steps.push_back(PipelineStep::transformer("one", scaling(2.0, b)));
         p.steps.push_back(PipelineStep::transformer("two", scaling(2.0, a)));
         p.final_estimator = NamedEstimator{"mean", std::make_unique<testing::MeanEstimator>(f)};
         return p;
       },
       std::nullopt, "invalid input: final estimator requires target y", 1, 1, 0},
      {"an estimator among the steps",
       [](FitCounter b, FitCounter a, FitCounter f) {
         Pipeline p;
         p.steps.push_back(PipelineStep::transformer("one", scaling(2.0, b)));
         // Placed between two transformers to show that steps are checked as they are reached: the
         // one before it has fitted, the one after has not.
         p.steps.push_back(PipelineStep::estimator("oops", std::make_unique<testing::MeanEstimator>(f)));
         p.steps.push_back(PipelineStep::transformer("two", scaling(2.0, a)));
         return p;
       },
       kY, "invalid input: estimator step found in transformer list — use final_estimator instead", 1, 0, 0},
      {"a step's error passes unchanged",
       [](FitCounter b, FitCounter a, FitCounter f) {
         Pipeline p;
         p.steps.push_back(PipelineStep::transformer("one", scaling(2.0, b)));
         // This step uses its own default counter, so its fit attempt does not appear in the three
         // counts under test.
         p.steps.push_back(PipelineStep::transformer("bad", failing("step broke")));
         p.steps.push_back(PipelineStep::transformer("two", scaling(2.0, a)));
         p.final_estimator = NamedEstimator{"mean", std::make_unique<testing::MeanEstimator>(f)};
         return p;
       },
       kY, "invalid input: step broke", 1, 0, 0},
      {"sparse data before the final estimator",
       [](FitCounter b, FitCounter a, FitCounter f) {
         Pipeline p;
         p.steps.push_back(PipelineStep::transformer("one", scaling(2.0, b)));
         // The sparse step itself fits and is counted, but the estimator's count stays 0, so the
         // dense check comes before its fit.
         p.steps.push_back(PipelineStep::transformer("sparse", scaling(2.0, a, true)));
         p.final_estimator = NamedEstimator{"mean", std::make_unique<testing::MeanEstimator>(f)};
         return p;
       },
       kY, "invalid input: expected dense dataset, got sparse — call to_dense() first", 1, 1, 0},
      {"the final estimator's error passes unchanged",
       [](FitCounter b, FitCounter a, FitCounter f) {
         Pipeline p;
         p.steps.push_back(PipelineStep::transformer("one", scaling(2.0, b)));
         p.steps.push_back(PipelineStep::transformer("two", scaling(2.0, a)));
         // The estimator counts its fit call even though it then refuses two targets for three
         // rows, hence 1 as the last count.
         p.final_estimator = NamedEstimator{"mean", std::make_unique<testing::MeanEstimator>(f)};
         return p;
       },
       std::vector<double>{1, 2}, "dimension mismatch: expected 3 samples, got 2 samples", 1, 1, 1},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto before = make_counter();
    auto after = make_counter();
    auto final_fits = make_counter();
    // The pipeline is const, so this also requires that fit can be called without modifying it.
    const Pipeline p = c.build(before, after, final_fits);
    std::optional<VectorView> y;
    // The view is taken from the vector inside the case, which outlives the fit call.
    if (c.y) y = VectorView(*c.y);
    auto fitted = p.fit(dataset(three_rows()), y, FitOptions{});
    ASSERT_FALSE(fitted.ok());
    EXPECT_EQ(fitted.error().to_string(), c.text);
    EXPECT_EQ(*before, c.want_before);
    EXPECT_EQ(*after, c.want_after);
    EXPECT_EQ(*final_fits, c.want_final);
  }
}

}  // namespace
}  // namespace quorvel::ml::pipeline
