/*
 * Tests six tree ensembles through the DynEstimator interface and through the functions that read
 * and write their parameter maps. Settings go in by with_params, which takes over an integer
 * n_estimators without judging its value; the range check comes later, in fit. The last test runs
 * the same path for each estimator: set, clone, fit, predict, and then the refusals.
 */
#include "ml/ensemble/estimators.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "ensemble_test_support.hpp"

namespace quorvel::ml::ensemble {
namespace {

using testing::error_text;
using testing::random_matrix;
using testing::step_targets;

// The order matters: regressor and classifier alternate, and the kinds table in the last test is
// matched to this list by index.
std::vector<std::unique_ptr<DynEstimator>> all_six() {
  std::vector<std::unique_ptr<DynEstimator>> out;
  out.push_back(std::make_unique<RandomForestRegressor>());
  out.push_back(std::make_unique<RandomForestClassifier>());
  out.push_back(std::make_unique<ExtraTreesRegressor>());
  out.push_back(std::make_unique<ExtraTreesClassifier>());
  out.push_back(std::make_unique<BaggingRegressor>());
  out.push_back(std::make_unique<BaggingClassifier>());
  return out;
}

TEST(EnsembleParams, GetParamsExportsOnlyTheirFields) {
  // Whole maps are compared, so an extra exported key such as max_depth would fail the test just
  // as a missing one would.
  const ParamMap forest{{"n_estimators", ParamValue::integer(100)}, {"oob_score", ParamValue::boolean(false)}};
  EXPECT_EQ(RandomForestRegressor().get_params(), forest);
  EXPECT_EQ(RandomForestClassifier().get_params(), forest);
  EXPECT_EQ(ExtraTreesRegressor().get_params(), (ParamMap{{"n_estimators", ParamValue::integer(100)}}));
  EXPECT_EQ(ExtraTreesClassifier().get_params(), (ParamMap{{"n_estimators", ParamValue::integer(100)}}));
  // Bagging exports its two fractions as reals and its member count as an integer; the value's
  // type is part of what is compared.
  const ParamMap bagging{{"max_features", ParamValue::real(1.0)},
                         {"max_samples", ParamValue::real(1.0)},
                         {"n_estimators", ParamValue::integer(10)}};
  EXPECT_EQ(BaggingRegressor().get_params(), bagging);
  EXPECT_EQ(BaggingClassifier().get_params(), bagging);
}

TEST(EnsembleParams, WithParamsReadsOnlyAnIntNEstimators) {
  // None of these entries may change a parameter struct. n_estimators is skipped because 20.0 is a
  // real, and max_samples and max_features are skipped even by bagging, which does export them.
  const ParamMap ignored{{"max_depth", ParamValue::integer(3)},
                         {"max_samples", ParamValue::real(0.5)},
                         {"max_features", ParamValue::real(0.5)},
                         {"oob_score", ParamValue::boolean(true)},
                         {"n_estimators", ParamValue::real(20.0)}};
  EXPECT_EQ(with_params(RandomForestRegressorParams{}, ignored), RandomForestRegressorParams{});
  EXPECT_EQ(with_params(RandomForestClassifierParams{}, ignored), RandomForestClassifierParams{});
  EXPECT_EQ(with_params(ExtraTreesParams{}, ignored), ExtraTreesParams{});
  EXPECT_EQ(with_params(BaggingParams{}, ignored), BaggingParams{});
  const ParamMap twenty{{"n_estimators", ParamValue::integer(20)}};
  EXPECT_EQ(with_params(BaggingParams{}, twenty).n_estimators, 20);
  // Fields already set must survive: max_depth stays 4 while n_estimators becomes 20.
  EXPECT_EQ(with_params(RandomForestRegressorParams{.max_depth = 4}, twenty),
            (RandomForestRegressorParams{.max_depth = 4, .n_estimators = 20}));
  // An integer below the valid range is stored as it is, leaving the refusal to the fit.
  EXPECT_EQ(with_params(ExtraTreesParams{}, {{"n_estimators", ParamValue::integer(-1)}}).n_estimators, -1);
}

TEST(EnsembleEstimators, KindsFitsAndRefusalsThroughTheTables) {
  const Matrix x = random_matrix(60, 3, 5);
  const std::vector<double> y = step_targets(x);
  const std::vector<EstimatorKind> kinds{EstimatorKind::Regressor, EstimatorKind::Classifier,
                                         EstimatorKind::Regressor, EstimatorKind::Classifier,
                                         EstimatorKind::Regressor, EstimatorKind::Classifier};
  auto six = all_six();
  for (std::size_t i = 0; i < six.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(six[i]->kind(), kinds[i]);
    // Five members replace the default 100 or 10, which keeps the six fits short.
    auto small = six[i]->with_params({{"n_estimators", ParamValue::integer(5)}});
    ASSERT_TRUE(small.ok());
    EXPECT_EQ((*small)->get_params().at("n_estimators"), ParamValue::integer(5));
    // A clone must carry the changed settings, not the defaults of its type.
    EXPECT_EQ((*small)->clone_box()->get_params(), (*small)->get_params());
    EXPECT_EQ((*small)->kind(), kinds[i]);
    auto fitted = (*small)->fit(x, y, FitOptions{});
    ASSERT_TRUE(fitted.ok()) << error_text(fitted);
    auto p = (*fitted)->predict(x);
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(p->size(), 60u);
    // The width check belongs to the fitted model: it was trained on 3 columns, so a matrix of 2
    // is refused with an error value.
    EXPECT_EQ(error_text((*fitted)->predict(Matrix(2, 2))), "dimension mismatch: expected 3 features, got 2 features");
    // with_params succeeds with 0 and is dereferenced unchecked; the error under test is the one
    // returned by fit.
    auto none = (*six[i]->with_params({{"n_estimators", ParamValue::integer(0)}}))->fit(x, y, FitOptions{});
    EXPECT_EQ(error_text(none), "invalid parameter `n_estimators`: must be >= 1, got 0");
  }
}

}  // namespace
}  // namespace quorvel::ml::ensemble
