/*
 * Walks the table of ensemble registrations and checks its order, its kinds and its use through
 * the common estimator interface. make registers the estimators, looks one up by name and
 * constructs it, so the tests need no setup of their own. Since the constructors ignore the map
 * they are given, parameters are changed afterwards with with_params, which returns a new
 * estimator to fit and predict with.
 */
#include "ml/ensemble/registration.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>

#include "ensemble_test_support.hpp"
#include "ml/ensemble/estimators.hpp"
#include "ml/registry/register_all.hpp"

namespace quorvel::ml::ensemble {
namespace {

using testing::error_text;
using testing::random_matrix;

// Written out by hand instead of read from the table, so that reordering the table makes the test
// fail.
constexpr std::string_view kLoadOrder[] = {
    "RandomForestRegressor", "ExtraTreesRegressor", "ExtraTreesClassifier", "AdaBoostRegressor",
    "AdaBoostClassifier",    "BaggingRegressor",    "BaggingClassifier",    "VotingRegressor",
    "VotingClassifier",      "StackingClassifier",  "StackingRegressor",    "RandomForestClassifier",
    "IsolationForest"};

std::unique_ptr<DynEstimator> make(std::string_view name, const ParamMap& params = {}) {
  // Several calls happen in one process, so registration has to tolerate being repeated.
  register_all();
  const EstimatorRegistration* r = estimator_list().find(name);
  EXPECT_NE(r, nullptr) << name;
  auto made = r->constructor(params);
  EXPECT_TRUE(made.ok()) << error_text(made);
  return std::move(*made);
}

TEST(EnsembleRegistrations, ThirteenInLoadOrderReadReversed) {
  register_all();
  const auto names = list_registered_estimators();
  // The listing is reversed, so the ensemble loaded last starts the block. It is searched for by
  // name because other estimators may be listed before it.
  const auto last = std::find(names.begin(), names.end(), "IsolationForest");
  ASSERT_NE(last, names.end());
  ASSERT_GE(static_cast<std::size_t>(names.end() - last), std::size(kLoadOrder));
  for (std::size_t i = 0; i < std::size(kLoadOrder); ++i) {
    EXPECT_EQ(kEnsembleRegistrations[i].name, kLoadOrder[i]);
    // With thirteen names, last[0] pairs with kLoadOrder[12] and last[12] with kLoadOrder[0]. The
    // size assertion above keeps these reads inside the listing.
    EXPECT_EQ(last[static_cast<std::ptrdiff_t>(i)], kLoadOrder[std::size(kLoadOrder) - 1 - i]);
  }
  for (const auto& r : kEnsembleRegistrations) {
    SCOPED_TRACE(std::string(r.name));
    EXPECT_TRUE(r.default_params().empty());
    const auto made = make(r.name);
    EXPECT_EQ(made->kind(), r.kind);
    EXPECT_FALSE(made->get_params().empty());
    const bool detector = r.name == "IsolationForest";
    EXPECT_EQ(r.kind == EstimatorKind::OutlierDetector, detector);
    // The detector is tested first because its name does not contain Regressor and would otherwise
    // fall through to Classifier.
    EXPECT_EQ(r.kind, detector                                          ? EstimatorKind::OutlierDetector
                      : r.name.find("Regressor") != std::string_view::npos ? EstimatorKind::Regressor
                                                                           : EstimatorKind::Classifier);
  }
}

TEST(EnsembleRegistrations, ConstructorsIgnoreTheirMap) {
  const ParamMap ten{{"n_estimators", ParamValue::integer(10)}};
  const auto forest = make("RandomForestRegressor", ten);
  // The map asked for 10, yet the default of 100 stays. The same map takes effect through
  // with_params below.
  EXPECT_EQ(forest->get_params().at("n_estimators"), ParamValue::integer(100));
  auto changed = forest->with_params(ten);
  ASSERT_TRUE(changed.ok());
  EXPECT_EQ((*changed)->get_params().at("n_estimators"), ParamValue::integer(10));
  EXPECT_EQ(make("IsolationForest", ten)->get_params().at("n_estimators"), ParamValue::integer(100));
  EXPECT_EQ(make("VotingClassifier", ten)->get_params().at("n_estimators"), ParamValue::integer(3));
  EXPECT_EQ(make("StackingRegressor", {{"cv", ParamValue::integer(2)}})->get_params().at("cv"),
            ParamValue::integer(5));
}

TEST(EnsembleRegistrations, FitAndPredictThroughTheTables) {
  const Matrix x = random_matrix(40, 3, 5);
  std::vector<double> y(40);
  // Targets of 0 and 1 suit regressors and classifiers alike, so one data set serves the whole
  // table.
  for (std::size_t i = 0; i < 40; ++i) y[i] = x(i, 0) > 0 ? 1.0 : 0.0;
  for (const auto& r : kEnsembleRegistrations) {
    SCOPED_TRACE(std::string(r.name));
    // Five members keep the loop short. Voting and stacking ignore this key and keep their own
    // list of trees.
    auto est = make(r.name)->with_params({{"n_estimators", ParamValue::integer(5)}});
    ASSERT_TRUE(est.ok());
    auto fitted = (*est)->fit(x, y, FitOptions{});
    ASSERT_TRUE(fitted.ok()) << error_text(fitted);
    auto p = (*fitted)->predict(x);
    ASSERT_TRUE(p.ok()) << error_text(p);
    EXPECT_EQ(p->size(), 40u);
    // Training used 3 columns, so each estimator must refuse a matrix of 2.
    EXPECT_FALSE((*fitted)->predict(Matrix(2, 2)).ok());
    EXPECT_EQ((*est)->clone_box()->get_params(), (*est)->get_params());
  }
}

}  // namespace
}  // namespace quorvel::ml::ensemble
