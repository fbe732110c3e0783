/*
 * Checks how the boosting estimators are reached by name and set up from parameter maps.
 * register_all fills the estimator list, make looks a name up there and runs its constructor on a
 * map, and the result is used through the DynEstimator interface. The tests fix which keys each
 * record reads and reports, what happens to keys or value types it does not take, and that
 * out-of-range values are refused by the fit, not while the map is applied.
 */
#include "ml/boosting/registration.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "boosting_test_support.hpp"
#include "ml/boosting/estimators.hpp"
#include "ml/registry/register_all.hpp"

namespace quorvel::ml::boosting {
namespace {

using testing::error_text;
using testing::random_matrix;

// Integer and real values are distinct kinds, and the tests below rely on it: a value of the wrong
// kind leaves the field as it was.
ParamValue I(std::int64_t v) { return ParamValue::integer(v); }
ParamValue F(double v) { return ParamValue::real(v); }

std::unique_ptr<DynEstimator> make(std::string_view name, const ParamMap& params = {}) {
  // Called here so that a test also works when run on its own.
  register_all();
  const EstimatorRegistration* r = estimator_list().find(name);
  EXPECT_NE(r, nullptr) << name;
  auto made = r->constructor(params);
  EXPECT_TRUE(made.ok()) << error_text(made);
  return std::move(*made);
}

TEST(BoostingParams, KeysOfTheFiveEstimators) {
  EXPECT_EQ(get_params(DartRegressorParams{}),
            (ParamMap{{"drop_rate", F(0.1)}, {"learning_rate", F(0.1)}, {"max_depth", I(3)},
                      {"n_estimators", I(100)}, {"skip_drop", F(0.5)}}));
  const ParamMap depth{{"max_depth", I(5)}};
  EXPECT_EQ(with_params(DartRegressorParams{}, depth).max_depth, 5);
  EXPECT_EQ(with_params(GradientBoostingClassifierParams{}, depth).max_depth, 5);
  // This regressor reports max_depth but does not take it from a map, so the result still equals
  // the defaults; the two records above do take it.
  EXPECT_EQ(with_params(GradientBoostingRegressorParams{}, depth), GradientBoostingRegressorParams{});
  EXPECT_EQ(get_params(GradientBoostingRegressorParams{}).at("max_depth"), I(3));
  // A real 50.0 is not accepted for an integer count, so n_estimators keeps its default.
  EXPECT_EQ(with_params(GradientBoostingRegressorParams{}, {{"n_estimators", F(50.0)}}),
            GradientBoostingRegressorParams{});
  // Fields without a key in the map, such as monotone_constraints, must survive with_params.
  const auto dart = with_params(DartRegressorParams{.monotone_constraints = std::vector<std::uint8_t>{1}},
                                {{"drop_rate", F(0.3)}, {"skip_drop", F(0.2)}, {"n_estimators", I(-1)}});
  EXPECT_EQ(dart.drop_rate, 0.3);
  EXPECT_EQ(dart.skip_drop, 0.2);
  EXPECT_EQ(dart.n_estimators, -1);  // kept; the fit refuses it
  EXPECT_EQ(dart.monotone_constraints, std::vector<std::uint8_t>{1});
  const auto hist = with_params(HistGradientBoostingRegressorParams{},
                                {{"max_bins", I(300)}, {"learning_rate", I(1)}, {"max_iter", I(7)}});
  // 300 is stored although the fit allows at most 255. The integer learning_rate is passed over,
  // leaving 0.1.
  EXPECT_EQ(hist.max_bins, 300);
  EXPECT_EQ(hist.learning_rate, 0.1);
  EXPECT_EQ(hist.max_iter, 7);
}

TEST(BoostingRegistrations, ThreeFirstInLoadOrder) {
  register_all();
  const auto names = list_registered_estimators();
  ASSERT_GE(names.size(), 3u);
  // Compares the end of the list, so estimators registered ahead of these three do not disturb the
  // test.
  EXPECT_EQ(std::vector<std::string_view>(names.end() - 3, names.end()),
            (std::vector<std::string_view>{"HistGradientBoostingClassifier", "HistGradientBoostingRegressor",
                                           "GradientBoostingClassifier"}));
  // These two have parameter records but cannot be found by name.
  EXPECT_EQ(std::count(names.begin(), names.end(), "GradientBoostingRegressor"), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), "DartRegressor"), 0);
  const std::vector<EstimatorKind> kinds{EstimatorKind::Classifier, EstimatorKind::Regressor,
                                         EstimatorKind::Classifier};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(kBoostingRegistrations[i].kind, kinds[i]);
    EXPECT_EQ(make(kBoostingRegistrations[i].name)->kind(), kinds[i]);
  }
  // The table runs opposite to the list: entry 0 has the n_estimators keys, entries 1 and 2 the
  // max_iter keys. The kinds read the same in both directions, so only these defaults show the
  // order.
  EXPECT_EQ(kBoostingRegistrations[0].default_params(),
            (ParamMap{{"learning_rate", F(0.1)}, {"max_depth", I(3)}, {"n_estimators", I(100)}}));
  for (std::size_t i = 1; i < 3; ++i) {
    EXPECT_EQ(kBoostingRegistrations[i].default_params(),
              (ParamMap{{"learning_rate", F(0.1)}, {"max_bins", I(255)}, {"max_iter", I(100)}}));
  }
}

TEST(BoostingRegistrations, ConstructorsApplyTheirMapToTheDefaults) {
  const auto gbc = make("GradientBoostingClassifier", {{"learning_rate", F(0.05)}, {"subsample", F(0.5)}});
  // A cast to a reference throws if the name built another type. The record belongs to gbc, which
  // must stay alive while it is read.
  const auto& record = dynamic_cast<const GradientBoostingClassifier&>(*gbc).params();
  EXPECT_EQ(record.learning_rate, 0.05);
  // subsample is a field but not a key this estimator takes, so the 0.5 is dropped without an
  // error.
  EXPECT_EQ(record.subsample, 1.0);
  EXPECT_EQ(record.n_estimators, 100);
  for (const char* name : {"HistGradientBoostingRegressor", "HistGradientBoostingClassifier"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(make(name)->get_params(), (ParamMap{{"learning_rate", F(0.1)}, {"max_bins", I(255)}, {"max_iter", I(100)}}));
    EXPECT_EQ(make(name, {{"learning_rate", I(1)}})->get_params().at("learning_rate"), F(0.1));
    EXPECT_EQ(make(name, {{"learning_rate", F(0.3)}})->get_params().at("learning_rate"), F(0.3));
    const auto wide = make(name, {{"max_bins", I(300)}});
    EXPECT_EQ(wide->get_params().at("max_bins"), I(300));
    const Matrix x = random_matrix(30, 2, 1);
    const std::vector<double> y(30, 1.0);
    // Construction accepted 300; the limit is enforced here, with the same message for both
    // estimators.
    EXPECT_EQ(error_text(wide->fit(x, y, FitOptions{})), "invalid parameter `max_bins`: must be <= 255, got 300");
  }
  const auto built = make("HistGradientBoostingRegressor");
  const auto& hist = dynamic_cast<const HistGradientBoostingRegressor&>(*built).params();
  EXPECT_EQ(hist, HistGradientBoostingRegressorParams{});
  // These fields are absent from get_params, so only the concrete record can show their defaults.
  EXPECT_EQ(hist.max_depth, 6);
  EXPECT_EQ(hist.min_samples_leaf, 20);
  EXPECT_FALSE(hist.goss || hist.random_state || hist.monotone_constraints);
}

TEST(BoostingRegistrations, FitAndPredictThroughTheTables) {
  const Matrix x = random_matrix(80, 3, 2);
  std::vector<double> y(80);
  // Two values, 0 and 1, serve as classes for the classifiers and as targets for the regressor.
  for (std::size_t i = 0; i < 80; ++i) y[i] = x(i, 0) > 0 ? 1.0 : 0.0;
  for (const auto& r : kBoostingRegistrations) {
    SCOPED_TRACE(std::string(r.name));
    // One map shortens every fit: each estimator takes the round count it knows and ignores the
    // other key.
    auto est = make(r.name)->with_params({{"n_estimators", I(5)}, {"max_iter", I(5)}});
    ASSERT_TRUE(est.ok());
    auto fitted = (*est)->fit(x, y, FitOptions{});
    ASSERT_TRUE(fitted.ok()) << error_text(fitted);
    const auto p = (*fitted)->predict(x);
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(p->size(), 80u);
    EXPECT_EQ(error_text((*fitted)->predict(Matrix(1, 4))), "dimension mismatch: expected 3 features, got 4 features");
    EXPECT_EQ((*est)->clone_box()->get_params(), (*est)->get_params());
  }
}

}  // namespace
}  // namespace quorvel::ml::boosting
