/*
 * Checks the table of linear estimators as a caller by name meets it: find the entry in the global
 * list, build an estimator from a parameter map, change it through with_params, then fit and
 * predict. The helpers entry and make run the first two steps, and registration has to come before
 * the lookup. Names that are not exposed, or that carry the wrong variant, are ignored rather than
 * refused, so many tests look at the resulting parameters and not at an error. Casts to
 * LinearEstimator reach the fields that get_params leaves out.
 */
#include "ml/linear/registration.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "linear_test_support.hpp"
#include "ml/core/registration.hpp"
#include "ml/linear/estimators.hpp"
#include "ml/registry/register_all.hpp"

namespace quorvel::ml::linear {
namespace {

using testing::error_text;
using testing::matrix_of;

// The comparison is position by position, so an estimator added to the table needs its name at the
// same place here. Several tests also loop over this list to visit each estimator.
const std::vector<std::string_view> kTableOrder{
    "LinearRegression", "RidgeCV",       "RidgeClassifier", "ElasticNet",       "LogisticRegression",
    "SGDClassifier",    "SGDRegressor",  "Perceptron",      "BayesianRidge",    "ARDRegression",
    "HuberRegressor",   "Ridge",         "RANSACRegressor", "TheilSenRegressor", "TweedieRegressor",
    "PoissonRegressor", "GammaRegressor"};

// Membership goes by address, not by name. It relies on the list handing out references to the
// table's own elements; a copied entry would not be recognised.
bool is_linear(const EstimatorRegistration& r) {
  return &r >= kLinearRegistrations.data() && &r < kLinearRegistrations.data() + kLinearRegistrations.size();
}

// Registers first, so that a test can run alone or in any order. Repeated calls are harmless, as
// the first test shows.
const EstimatorRegistration& entry(std::string_view name) {
  register_all();
  const EstimatorRegistration* r = estimator_list().find(name);
  EXPECT_NE(r, nullptr) << name;
  return *r;
}

// Builds through the registered constructor and not the concrete type, so the tests take the same
// path from name and map as other callers. Unknown names in params do not make it fail.
std::unique_ptr<DynEstimator> make(std::string_view name, const ParamMap& params = {}) {
  auto made = entry(name).constructor(params);
  EXPECT_TRUE(made.ok()) << error_text(made);
  return std::move(*made);
}

TEST(LinearRegistrations, SeventeenInTableOrderAndNoLasso) {
  register_all();
  register_all();  // a second call adds nothing
  std::vector<std::string_view> pushed;
  // The filter is needed because register_all fills one shared list, which is not limited to this
  // table.
  estimator_list().for_each([&](const EstimatorRegistration& r) {
    if (is_linear(r)) pushed.push_back(r.name);
  });
  // The list reads newest first.
  EXPECT_EQ(std::vector<std::string_view>(pushed.rbegin(), pushed.rend()), kTableOrder);
  EXPECT_EQ(estimator_list().find("Lasso"), nullptr);
  for (std::string_view name : kTableOrder) EXPECT_TRUE(is_linear(entry(name))) << name;
}

TEST(LinearRegistrations, KindsDefaultsAndClones) {
  const std::vector<std::string_view> classifiers{"RidgeClassifier", "LogisticRegression", "SGDClassifier",
                                                  "Perceptron"};
  for (std::string_view name : kTableOrder) {
    SCOPED_TRACE(std::string(name));
    const EstimatorRegistration& r = entry(name);
    const bool classifier = std::find(classifiers.begin(), classifiers.end(), name) != classifiers.end();
    // The kind is stated twice, by the table entry and by the built estimator, and both must agree
    // with the list of four names above; the other thirteen are regressors.
    const EstimatorKind want = classifier ? EstimatorKind::Classifier : EstimatorKind::Regressor;
    EXPECT_EQ(r.kind, want);
    EXPECT_TRUE(r.default_params().empty());
    auto estimator = make(name);
    EXPECT_EQ(estimator->kind(), want);
    // An empty map and the defaults' with_params give equal estimators.
    auto through_map = make(name, {{"no_such_name", ParamValue::integer(1)}});
    EXPECT_EQ(through_map->get_params(), estimator->get_params());
    EXPECT_EQ(estimator->clone_box()->get_params(), estimator->get_params());
    auto again = estimator->with_params({});
    ASSERT_TRUE(again.ok());
    EXPECT_EQ((*again)->get_params(), estimator->get_params());
  }
}

// The keys must match as a whole list, so exposing or hiding a parameter means changing its row
// here. "C" comes before "fit_intercept" because capitals sort ahead of lower-case letters.
TEST(LinearRegistrations, GetParamsHoldsExactlyTheExposedNames) {
  struct Case {
    std::string_view name;
    std::vector<std::string> keys;  // in map order
  };
  const Case cases[] = {
      {"LinearRegression", {"fit_intercept"}},
      {"Ridge", {"alpha", "fit_intercept"}},
      {"RidgeClassifier", {"alpha", "fit_intercept"}},
      {"RidgeCV", {"fit_intercept"}},
      {"ElasticNet", {"alpha", "fit_intercept", "l1_ratio"}},
      {"LogisticRegression", {"C", "fit_intercept", "l1_ratio", "max_iter", "tol"}},
      {"SGDClassifier", {"alpha", "eta0", "fit_intercept", "l1_ratio", "max_iter", "tol"}},
      {"SGDRegressor", {"alpha", "eta0", "fit_intercept", "max_iter", "tol"}},
      {"Perceptron", {"eta0", "fit_intercept", "max_iter", "tol"}},
      {"PoissonRegressor", {"alpha", "fit_intercept"}},
      {"GammaRegressor", {"alpha", "fit_intercept"}},
      {"TweedieRegressor", {"alpha", "fit_intercept", "max_iter", "power"}},
      {"HuberRegressor", {"alpha", "epsilon", "fit_intercept", "max_iter"}},
      {"RANSACRegressor", {"fit_intercept", "max_trials"}},
      {"TheilSenRegressor", {"fit_intercept", "max_subpopulation"}},
      {"BayesianRidge", {"fit_intercept", "max_iter", "tol"}},
      {"ARDRegression", {"fit_intercept", "max_iter", "tol"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    std::vector<std::string> keys;
    for (const auto& [k, v] : make(c.name)->get_params()) keys.push_back(k);
    EXPECT_EQ(keys, c.keys);
  }
  const ParamMap logistic = make("LogisticRegression")->get_params();
  // Defaults are held in the same variant that with_params accepts: counts as integers, rates and
  // tolerances as reals. One name can have different defaults: eta0 is 0.01 for SGDRegressor and
  // 1.0 for Perceptron, and max_iter is 100 for LogisticRegression and 300 for BayesianRidge.
  EXPECT_EQ(logistic.at("C"), ParamValue::real(1.0));
  EXPECT_EQ(logistic.at("max_iter"), ParamValue::integer(100));
  EXPECT_EQ(logistic.at("tol"), ParamValue::real(0.0001));
  EXPECT_EQ(logistic.at("l1_ratio"), ParamValue::real(0.5));
  EXPECT_EQ(logistic.at("fit_intercept"), ParamValue::boolean(true));
  const ParamMap sgd = make("SGDRegressor")->get_params();
  EXPECT_EQ(sgd.at("alpha"), ParamValue::real(0.0001));
  EXPECT_EQ(sgd.at("eta0"), ParamValue::real(0.01));
  EXPECT_EQ(make("Perceptron")->get_params().at("eta0"), ParamValue::real(1.0));
  EXPECT_EQ(make("HuberRegressor")->get_params().at("epsilon"), ParamValue::real(1.35));
  EXPECT_EQ(make("TheilSenRegressor")->get_params().at("max_subpopulation"), ParamValue::integer(10000));
  EXPECT_EQ(make("BayesianRidge")->get_params().at("max_iter"), ParamValue::integer(300));
}

// An entry takes effect only when both its name and its variant match; otherwise it is dropped
// without an error and the earlier value stays. Integers are not widened: alpha as integer 2
// leaves Ridge at 1.0, while real 3.0 sets it to 3.0.
TEST(LinearRegistrations, WithParamsTakesOnlyExactNamesOfTheExpectedVariant) {
  // Int for a real is ignored.
  auto ridge = make("Ridge", {{"alpha", ParamValue::integer(2)}});
  // Casting to a reference throws std::bad_cast when the box holds another type, so this line
  // checks the type as well as the field.
  EXPECT_EQ(dynamic_cast<const LinearEstimator<RidgeParams>&>(*ridge).params().alpha, 1.0);
  auto ridge3 = make("Ridge", {{"alpha", ParamValue::real(3.0)}});
  EXPECT_EQ(dynamic_cast<const LinearEstimator<RidgeParams>&>(*ridge3).params().alpha, 3.0);

  // LinearRegression has no alpha: only fit_intercept changes.
  auto ols = make("LinearRegression");
  auto changed = ols->with_params({{"fit_intercept", ParamValue::boolean(false)}, {"alpha", ParamValue::real(2.0)}});
  ASSERT_TRUE(changed.ok());
  // Comparing the whole map also shows that the ignored alpha was not added to it.
  EXPECT_EQ((*changed)->get_params(), (ParamMap{{"fit_intercept", ParamValue::boolean(false)}}));
  EXPECT_EQ(ols->get_params(), (ParamMap{{"fit_intercept", ParamValue::boolean(true)}}));  // receiver unchanged

  // RidgeCV's alphas cannot be reached by name.
  auto cv = make("RidgeCV", {{"alphas", ParamValue::real(5.0)}, {"fit_intercept", ParamValue::boolean(false)}});
  const auto& cv_params = dynamic_cast<const LinearEstimator<RidgeCVParams>&>(*cv).params();
  // alphas keeps its three defaults while fit_intercept from the same map is applied: an ignored
  // entry does not stop the others.
  EXPECT_EQ(cv_params.alphas, (std::vector<double>{0.1, 1.0, 10.0}));
  EXPECT_FALSE(cv_params.fit_intercept);

  // "C" is honoured, "c" ignored.
  auto c_upper = make("LogisticRegression", {{"C", ParamValue::real(0.5)}});
  auto c_lower = make("LogisticRegression", {{"c", ParamValue::real(0.5)}});
  EXPECT_EQ(c_upper->get_params().at("C"), ParamValue::real(0.5));
  EXPECT_EQ(c_lower->get_params().at("C"), ParamValue::real(1.0));

  // ElasticNet: max_iter is not exposed; a Float alpha equal to the default
  // gives the default estimator.
  auto en = make("ElasticNet", {{"max_iter", ParamValue::integer(50)}, {"alpha", ParamValue::integer(2)}});
  // Read from the record, because ElasticNet's get_params has no max_iter to look at.
  EXPECT_EQ(dynamic_cast<const LinearEstimator<ElasticNetParams>&>(*en).params().max_iter, 1000);
  EXPECT_EQ(dynamic_cast<const LinearEstimator<ElasticNetParams>&>(*en).params().alpha, 1.0);
  EXPECT_EQ(make("ElasticNet", {{"alpha", ParamValue::real(1.0)}})->get_params(), make("ElasticNet")->get_params());

  // SGDRegressor ignores l1_ratio; SGDClassifier takes it.
  auto sgd_r = make("SGDRegressor", {{"l1_ratio", ParamValue::real(0.9)}});
  // The record has an l1_ratio field, but SGDRegressor does not expose it, so its untouched
  // default can be seen only through the cast.
  EXPECT_EQ(dynamic_cast<const LinearEstimator<SGDRegressorParams>&>(*sgd_r).params().l1_ratio, 0.15);
  auto sgd_c = make("SGDClassifier", {{"l1_ratio", ParamValue::real(0.9)}});
  EXPECT_EQ(sgd_c->get_params().at("l1_ratio"), ParamValue::real(0.9));

  // A Float for a count and None for anything are ignored; a negative Int
  // count is kept as given.
  auto huber = make("HuberRegressor", {{"max_iter", ParamValue::real(5.0)}, {"alpha", ParamValue::none()}});
  EXPECT_EQ(huber->get_params().at("max_iter"), ParamValue::integer(100));
  EXPECT_EQ(huber->get_params().at("alpha"), ParamValue::real(0.0001));
  auto tweedie = make("TweedieRegressor", {{"max_iter", ParamValue::integer(-1)}, {"power", ParamValue::real(1.5)}});
  // The count is stored unchanged. Its range is checked by fit, as
  // NegativeCountsFailAtFitNotAtWithParams shows.
  EXPECT_EQ(tweedie->get_params().at("max_iter"), ParamValue::integer(-1));
  EXPECT_EQ(tweedie->get_params().at("power"), ParamValue::real(1.5));

  // Poisson and Gamma share a layout but box their own estimators.
  auto gamma = make("GammaRegressor", {{"alpha", ParamValue::real(0.25)}});
  // The two estimators expose the same parameter names, so get_params could not tell them apart;
  // the cast can. Its pointer form yields null for a wrong type and does not throw.
  EXPECT_NE(dynamic_cast<const LinearEstimator<GammaRegressorParams>*>(gamma.get()), nullptr);
  EXPECT_EQ(gamma->get_params().at("alpha"), ParamValue::real(0.25));
  // Goes through with_params as well, so that the rebuilt estimator is shown to keep its own type,
  // not just the one the constructor made.
  auto poisson = make("PoissonRegressor")->with_params({{"fit_intercept", ParamValue::boolean(false)}});
  ASSERT_TRUE(poisson.ok());
  EXPECT_NE(dynamic_cast<const LinearEstimator<PoissonRegressorParams>*>(poisson->get()), nullptr);
}

// Separates the fields copied from the perceptron from those the mapping fixes. The copied ones
// get unusual values first, such as eta0 = 2.0 where the default is 1.0, so a field left at its
// default would show. The fixed ones turn regularisation off, with alpha 0 and no penalty, and
// hold the learning rate constant.
TEST(LinearRegistrations, PerceptronMapsToAnSgdClassifierRecord) {
  PerceptronParams p;
  p.max_iter = 7;
  p.tol = 0.5;
  p.eta0 = 2.0;
  p.random_state = 9;
  p.fit_intercept = false;
  const SGDClassifierParams s = as_sgd_classifier(p);
  EXPECT_EQ(s.alpha, 0.0);
  EXPECT_EQ(s.l1_ratio, 0.0);
  EXPECT_EQ(s.epsilon, 0.0);
  EXPECT_EQ(s.power_t, 0.5);
  EXPECT_EQ(s.max_iter, 7);
  EXPECT_EQ(s.tol, 0.5);
  EXPECT_EQ(s.eta0, 2.0);
  EXPECT_EQ(s.random_state, 9u);
  EXPECT_FALSE(s.fit_intercept);
  EXPECT_EQ(s.loss, SgdClassifierLoss::Perceptron);
  EXPECT_EQ(s.penalty, SgdPenalty::None);
  EXPECT_EQ(s.learning_rate, LearningRate::Constant);
}

// Every registered fit fits and predicts, after the shared input checks.
TEST(LinearRegistrations, EveryRegisteredFitFitsAndPredicts) {
  const Matrix x = matrix_of({{0, 1}, {1, 0}, {2, 2}, {3, 1}});
  // Zeros and ones serve both kinds of estimator: two classes for the classifiers and plain
  // numbers for the regressors.
  const std::vector<double> y{0, 1, 0, 1};
  for (std::string_view name : kTableOrder) {
    SCOPED_TRACE(std::string(name));
    auto fitted = make(name)->fit(x, y, {});
    ASSERT_TRUE(fitted.ok()) << error_text(fitted);
    auto predicted = (*fitted)->predict(x);
    ASSERT_TRUE(predicted.ok());
    EXPECT_EQ(predicted->size(), 4u);
    // Three labels for four rows: each fit has to answer with the shared length message and not
    // with wording of its own.
    EXPECT_EQ(error_text(make(name)->fit(x, std::vector<double>{0, 1, 2}, {})),
              "dimension mismatch: expected X has 4 samples, got y has 3 samples");
  }
}

TEST(LinearRegistrations, NegativeCountsFailAtFitNotAtWithParams) {
  const Matrix x = matrix_of({{0, 1}, {1, 0}, {2, 2}});
  const std::vector<double> y{0, 1, 0};
  struct Case {
    std::string_view name;
    const char* count;
  };
  // Each pair names an estimator and one count it exposes. The -1 survives with_params and reaches
  // fit, whose message must name that same parameter, so the expected text is built from c.count.
  for (const Case c : {Case{"SGDClassifier", "max_iter"}, Case{"SGDRegressor", "max_iter"},
                       Case{"Perceptron", "max_iter"}, Case{"BayesianRidge", "max_iter"},
                       Case{"ARDRegression", "max_iter"}, Case{"HuberRegressor", "max_iter"},
                       Case{"TweedieRegressor", "max_iter"}, Case{"RANSACRegressor", "max_trials"},
                       Case{"TheilSenRegressor", "max_subpopulation"}}) {
    SCOPED_TRACE(std::string(c.name));
    auto estimator = make(c.name)->with_params({{c.count, ParamValue::integer(-1)}});
    ASSERT_TRUE(estimator.ok());
    EXPECT_EQ(error_text((*estimator)->fit(x, y, {})),
              "invalid parameter `" + std::string(c.count) + "`: must be >= 0, got -1");
  }
  // ElasticNet's max_iter is set only where the record is built.
  ElasticNetParams en;
  en.max_iter = -1;
  // Calls the concrete estimator directly, since make would drop max_iter from the map and leave a
  // valid default in place.
  EXPECT_EQ(error_text(LinearEstimator<ElasticNetParams>(en).fit(x, y, {})),
            "invalid parameter `max_iter`: must be >= 0, got -1");
}

}  // namespace
}  // namespace quorvel::ml::linear
