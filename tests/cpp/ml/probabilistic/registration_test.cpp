/*
 * Drives the probabilistic estimators through the process-wide registry: look up an entry by name,
 * build a boxed estimator from a ParamMap, then compare its parameters, errors or fitted model
 * with the expected ones. entry() registers before it looks up and make() builds on entry(), so
 * these tests can run alone or in any order although they share the registered lists. Some tests
 * skip the lookup and use the registration constants directly. The last two feed random parameters
 * and tiny data to the constructors and register from many threads at once.
 */
#include "ml/probabilistic/registration.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ml/core/registration.hpp"
#include "ml/probabilistic/adapter.hpp"
#include "ml/probabilistic/naive_bayes_estimators.hpp"
#include "ml/probabilistic/rbm/bernoulli_rbm.hpp"
#include "ml/registry/register_all.hpp"
#include "support/ml/matrices.hpp"

namespace quorvel::ml::probabilistic {
namespace {

using testing::matrix_of;

// Must match kProbabilisticRegistrations position for position, because the first test indexes
// both arrays with the same i. The fit and thread tests loop over these names too, so an estimator
// missing here is not covered by them.
constexpr std::string_view kTableOrder[] = {
    "GaussianNB",    "BernoulliNB",  "LinearDiscriminantAnalysis", "QuadraticDiscriminantAnalysis",
    "GaussianProcessRegressor", "MLPClassifier", "MLPRegressor", "CalibratedClassifierCV",
    "IsotonicRegression", "PLSRegression", "PLSCanonical", "MultinomialNB", "CCA", "LabelPropagation",
    "LabelSpreading"};


// name must be a registered estimator, as the result is a reference. Calling register_all() on
// each lookup is what frees the tests from any setup order.
const EstimatorRegistration& entry(std::string_view name) {
  register_all();
  const EstimatorRegistration* r = estimator_list().find(name);
  EXPECT_NE(r, nullptr) << name;
  return *r;
}

// Records a failure and returns null if the constructor refuses params. Callers dereference the
// result at once, so use this for maps that should build; tests of refused maps call the
// constructor themselves.
std::unique_ptr<DynEstimator> make(std::string_view name, const ParamMap& params = {}) {
  auto made = entry(name).constructor(params);
  EXPECT_TRUE(made.ok()) << (made.ok() ? "" : made.error().to_string());
  return made.ok() ? std::move(*made) : nullptr;
}

// The kind of a value matters as much as its number: for max_iter, I(50) is taken but F(50) is
// ignored. Pick the helper by the kind the parameter expects.
ParamValue F(double v) { return ParamValue::real(v); }
ParamValue I(std::int64_t v) { return ParamValue::integer(v); }
ParamValue B(bool v) { return ParamValue::boolean(v); }
ParamValue T(const char* v) { return ParamValue::text(v); }

TEST(ProbabilisticRegistrations, PushedInTableOrderSoTheyReadReversed) {
  register_all();
  const auto names = list_registered_estimators();
  // The list reads in reverse, so the table's last name marks where the block starts. Searching
  // for it lets other estimators stand before or after the block.
  const auto first = std::find(names.begin(), names.end(), "LabelSpreading");
  ASSERT_NE(first, names.end());
  ASSERT_GE(static_cast<std::size_t>(names.end() - first), std::size(kTableOrder));
  for (std::size_t i = 0; i < std::size(kTableOrder); ++i) {
    // At i = 0 this expects kTableOrder[14], LabelSpreading, and at i = 14 kTableOrder[0],
    // GaussianNB.
    EXPECT_EQ(first[static_cast<std::ptrdiff_t>(i)], kTableOrder[std::size(kTableOrder) - 1 - i]);
  }
  for (std::size_t i = 0; i < std::size(kTableOrder); ++i) {
    EXPECT_EQ(kProbabilisticRegistrations[i].name, kTableOrder[i]);
  }
  ASSERT_NE(transformer_list().find("BernoulliRBM"), nullptr);
  EXPECT_EQ(kBernoulliRbmRegistration.default_params(), ParamMap{});
  for (const auto& r : kProbabilisticRegistrations) {
    SCOPED_TRACE(std::string(r.name));
    // The entry's own default map stays empty; the real defaults show up in get_params() of a
    // built estimator, as the next test checks.
    EXPECT_TRUE(r.default_params().empty());
    // The adapter's kind is the entry's.
    EXPECT_EQ(make(r.name)->kind(), r.kind);
  }
  EXPECT_EQ(entry("GaussianProcessRegressor").kind, EstimatorKind::Regressor);
  EXPECT_EQ(entry("CCA").kind, EstimatorKind::Regressor);
  EXPECT_EQ(entry("LabelSpreading").kind, EstimatorKind::Classifier);
}

TEST(ProbabilisticRegistrations, ConstructorDefaults) {
  // An optional parameter that is not set still appears in get_params(), with a None value, so its
  // key is expected and not left out.
  const ParamValue unset = ParamValue::none();
  const ParamMap pls{{"max_iter", I(500)}, {"n_components", I(2)}, {"scale", B(true)}, {"tol", F(1e-6)}};
  const ParamMap mlp{{"alpha", F(1e-4)}, {"learning_rate_init", F(0.001)}, {"max_iter", I(200)}, {"tol", F(1e-4)}};
  const struct {
    std::string_view name;
    ParamMap want;
  } cases[] = {
      {"GaussianNB", {{"var_smoothing", F(1e-9)}}},
      {"BernoulliNB", {{"alpha", F(1.0)}}},
      {"MultinomialNB", {{"alpha", F(1.0)}}},
      {"LinearDiscriminantAnalysis", {{"n_components", unset}, {"shrinkage", unset}}},
      {"QuadraticDiscriminantAnalysis", {{"reg_param", F(0.0)}}},
      {"GaussianProcessRegressor",
       {{"alpha", F(1e-10)}, {"n_restarts_optimizer", I(5)}, {"optimize_hyperparameters", B(true)}}},
      {"MLPClassifier", mlp},
      {"MLPRegressor", mlp},
      {"CalibratedClassifierCV", {{"cv", I(5)}, {"method", T("sigmoid")}}},
      {"IsotonicRegression", {{"increasing", B(true)}}},
      {"PLSRegression", pls},
      {"PLSCanonical", pls},
      {"CCA", {{"max_iter", I(500)}, {"n_components", I(2)}, {"tol", F(1e-6)}}},
      {"LabelPropagation", {{"gamma", F(20.0)}, {"max_iter", I(1000)}, {"n_neighbors", I(7)}, {"tol", F(1e-3)}}},
      {"LabelSpreading",
       {{"alpha", F(0.2)}, {"gamma", F(20.0)}, {"max_iter", I(1000)}, {"n_neighbors", I(7)}, {"tol", F(1e-3)}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    // Whole maps are compared, so a parameter that get_params() gains or loses fails here just as
    // a changed default does.
    EXPECT_EQ(make(c.name)->get_params(), c.want);
    // Only unknown names: the defaults too.
    EXPECT_EQ(make(c.name, {{"x", I(1)}, {"Alpha", F(3)}})->get_params(), c.want);
  }
  // The machine is a transformer, so make(), which searches the estimator list, can't build it.
  // Its parameters are read from the concrete type, hence the cast.
  auto rbm = kBernoulliRbmRegistration.constructor({});
  ASSERT_TRUE(rbm.ok());
  const auto* machine = dynamic_cast<const BernoulliRbmTransformer*>(rbm->get());
  ASSERT_NE(machine, nullptr);
  EXPECT_EQ(machine->params().get_params(), (ParamMap{{"batch_size", I(10)}, {"learning_rate", F(0.1)},
                                         {"n_components", I(256)}, {"n_iter", I(10)}}));
}

TEST(ProbabilisticRegistrations, ConstructorsTakeOnlyTheExpectedKinds) {
  // want_subset lists just the parameters worth comparing. A value of the wrong kind is ignored
  // without an error: I(1) for var_smoothing leaves 1e-9, and F(50) for max_iter leaves 200. Range
  // is not tested at this stage, so alpha = -0.5 and n_neighbors = -1 are stored as given.
  const struct {
    std::string_view name;
    ParamMap given;
    ParamMap want_subset;
  } cases[] = {
      {"GaussianNB", {{"var_smoothing", F(1e-6)}}, {{"var_smoothing", F(1e-6)}}},
      {"GaussianNB", {{"var_smoothing", I(1)}}, {{"var_smoothing", F(1e-9)}}},
      {"MultinomialNB", {{"alpha", F(-0.5)}, {"fit_prior", B(false)}}, {{"alpha", F(-0.5)}}},
      {"MLPRegressor", {{"max_iter", I(50)}}, {{"max_iter", I(50)}, {"tol", F(1e-4)}}},
      {"MLPClassifier", {{"max_iter", F(50)}}, {{"max_iter", I(200)}}},
      {"CalibratedClassifierCV", {{"method", T("isotonic")}, {"cv", I(3)}},
       {{"method", T("isotonic")}, {"cv", I(3)}}},
      {"CalibratedClassifierCV", {{"method", I(1)}}, {{"method", T("sigmoid")}}},
      {"PLSCanonical", {{"scale", B(false)}}, {{"scale", B(false)}}},
      {"LinearDiscriminantAnalysis", {{"n_components", I(1)}, {"shrinkage", F(0.5)}},
       {{"n_components", I(1)}, {"shrinkage", F(0.5)}}},
      {"LabelPropagation", {{"n_neighbors", I(-1)}}, {{"n_neighbors", I(-1)}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    const ParamMap got = make(c.name, c.given)->get_params();
    for (const auto& [name, value] : c.want_subset) EXPECT_EQ(got.at(name), value) << name;
  }
  // None clears an optional parameter that was set.
  auto lda = make("LinearDiscriminantAnalysis", {{"shrinkage", F(0.5)}});
  // None is a value to store here, not a wrong kind to be skipped as in the cases above.
  auto cleared = lda->with_params({{"shrinkage", ParamValue::none()}});
  ASSERT_TRUE(cleared.ok());
  EXPECT_TRUE((*cleared)->get_params().at("shrinkage").is_none());
  // GaussianNB re-parameterised: a Float replaces var_smoothing, any other
  // kind (or name) keeps the current value, not the default.
  auto nb = make("GaussianNB", {{"var_smoothing", F(1e-3)}});
  for (const ParamMap& given : {ParamMap{{"var_smoothing", I(1)}}, ParamMap{{"var_smoothing", T("1")}},
                                ParamMap{{"alpha", F(5)}}, ParamMap{}}) {
    auto kept = nb->with_params(given);
    ASSERT_TRUE(kept.ok());
    EXPECT_EQ((*kept)->get_params(), (ParamMap{{"var_smoothing", F(1e-3)}}));
  }
  auto replaced = nb->with_params({{"var_smoothing", F(-2)}});
  ASSERT_TRUE(replaced.ok());  // no range test here
  EXPECT_EQ((*replaced)->get_params(), (ParamMap{{"var_smoothing", F(-2)}}));
  // MultinomialNB's fit_prior and BernoulliNB's threshold have no name.
  auto* bernoulli = dynamic_cast<FamilyEstimator<BernoulliNBFamily>*>(
      make("BernoulliNB", {{"binarize", F(2)}, {"fit_prior", B(false)}}).release());
  ASSERT_NE(bernoulli, nullptr);
  // The whole record is compared because get_params() lists just alpha for this estimator and
  // would not show a changed threshold or prior.
  EXPECT_EQ(bernoulli->params(), BernoulliNBParams{});
  // release() gave up ownership to get a raw pointer for the cast, so the object is freed by hand.
  delete bernoulli;
}

// Text is checked for its content, unlike the wrong-kind I(1) above, which is dropped and leaves
// sigmoid. The match is case-sensitive, as 'Sigmoid' is refused.
TEST(ProbabilisticRegistrations, CalibrationMethodIsChecked) {
  for (const char* bad : {"platt", "Sigmoid", ""}) {
    // Called directly because make() would report the expected refusal as a test failure.
    auto made = entry("CalibratedClassifierCV").constructor({{"method", T(bad)}});
    ASSERT_FALSE(made.ok()) << bad;
    EXPECT_EQ(made.error().to_string(),
              std::string("invalid parameter `method`: expected 'sigmoid' or 'isotonic', got '") + bad + "'");
  }
  // with_params checks the same way and leaves its receiver as it was.
  auto estimator = make("CalibratedClassifierCV", {{"method", T("isotonic")}});
  EXPECT_FALSE(estimator->with_params({{"method", T("platt")}}).ok());
  EXPECT_EQ(estimator->get_params().at("method"), T("isotonic"));
}

TEST(ProbabilisticAdapter, WithParamsStartsFromTheCurrentRecordAndFittedModelsStay) {
  auto estimator = make("GaussianNB", {{"var_smoothing", F(0.5)}});
  auto copy = estimator->with_params({{"unknown", I(3)}});
  ASSERT_TRUE(copy.ok());
  EXPECT_EQ((*copy)->get_params().at("var_smoothing"), F(0.5));
  EXPECT_EQ(estimator->clone_box()->get_params(), estimator->get_params());

  // A failed fit leaves the adapter usable.
  const std::vector<double> short_y{0};
  EXPECT_FALSE(estimator->fit(matrix_of({{0}, {1}}), short_y, {}).ok());
  const Matrix x = matrix_of({{0}, {2}, {10}, {12}});
  const std::vector<double> y{0, 0, 1, 1};
  auto fitted = estimator->fit(x, y, {});
  ASSERT_TRUE(fitted.ok());
  const Matrix q = matrix_of({{5.5}, {6.5}, {1}});
  const auto before = (*fitted)->predict(q);
  ASSERT_TRUE(before.ok());
  auto changed = estimator->with_params({{"var_smoothing", F(1e6)}});
  ASSERT_TRUE(changed.ok());
  EXPECT_EQ(estimator->get_params().at("var_smoothing"), F(0.5));
  EXPECT_EQ(*(*fitted)->predict(q), *before);
  const auto* model = dynamic_cast<const FamilyModel<FittedGaussianNB>*>(fitted->get());
  ASSERT_NE(model, nullptr);
  // Class 0 holds 0 and 2: mean 1, variance (1 + 1) / 2 = 1. The smoothing is added as it stands;
  // scaled by the variance of the whole column, 26, it would give 14. The sum 1.5 is exact in
  // binary, so EXPECT_EQ is enough.
  EXPECT_EQ(model->fitted().var(0, 0), 1.0 + 0.5);
}

TEST(ProbabilisticAdapter, EveryEntryFitsAndRefusesNegativeCounts) {
  const Matrix x = matrix_of({{0, 1}, {1, 0}, {2, 2}});
  const std::vector<double> y{0, 1, 0};
  // No entry answers Unsupported any more: each fits these rows (or, for
  // the one-column families and the two-row graph, refuses them with a
  // typed error of its own).
  for (std::string_view name : kTableOrder) {
    SCOPED_TRACE(std::string(name));
    auto fitted = make(name)->fit(x, y, {});
    if (!fitted.ok()) {
      EXPECT_NE(fitted.error().kind(), MlError::Kind::Unsupported) << fitted.error().to_string();
    }
  }
  // A negative count is refused, never read as a huge one.
  const Matrix column = matrix_of({{0}, {1}, {2}});
  const struct {
    std::string_view name;
    const char* param;
    const char* reason;
  } negatives[] = {{"CalibratedClassifierCV", "cv", "must be >= 0, got -1"},
                   {"MLPClassifier", "max_iter", "must be >= 0, got -1"},
                   {"LabelPropagation", "n_neighbors", "must be >= 1"},
                   {"GaussianProcessRegressor", "n_restarts_optimizer", "must be >= 0, got -1"}};
  for (const auto& c : negatives) {
    // The constructor stores -1 without complaint, so the refusal has to come from fit().
    // n_neighbors has the higher floor of 1, and its text does not repeat the value.
    auto fitted = make(c.name, {{c.param, I(-1)}})->fit(column, y, {});
    ASSERT_FALSE(fitted.ok()) << c.name;
    EXPECT_EQ(fitted.error().to_string(), std::string("invalid parameter `") + c.param + "`: " + c.reason);
  }
  // The naive Bayes entries do fit.
  for (std::string_view name : {"GaussianNB", "BernoulliNB", "MultinomialNB"}) {
    auto fitted = make(name)->fit(x, y, {});
    ASSERT_TRUE(fitted.ok()) << name;
    EXPECT_EQ((*fitted)->predict(x)->size(), 3u);
  }
}

// Random maps of every name and value kind through every constructor, then
// fits on 0 to 3 rows with NaN labels: typed errors or finite models.
TEST(ProbabilisticReliability, RandomParametersAndTinyFits) {
  std::vector<std::string> names{"alpha", "var_smoothing", "method", "cv", "n_neighbors", "max_iter", "tol",
                                 "n_components", "shrinkage", "reg_param", "scale", "increasing", "gamma",
                                 "batch_size", "n_iter", "learning_rate", "binarize", "fit_prior", "x"};
  // Picked for edges: both int64 limits, negative and zero counts, huge, NaN and infinite floats,
  // and kinds that don't suit the name they land on.
  const std::vector<ParamValue> values{
      I(-1), I(0), I(1), I(std::numeric_limits<std::int64_t>::max()), I(std::numeric_limits<std::int64_t>::min()),
      F(-0.5), F(0.0), F(1e300), F(std::nan("")), F(-std::numeric_limits<double>::infinity()), B(true), B(false),
      T("sigmoid"), T("isotonic"), T("platt"), ParamValue::none()};
  // The fixed seed repeats the same draws on a rerun, so a failing round can be reproduced. Adding
  // a name, a value or an rng() call changes the cases that follow.
  std::mt19937_64 rng(12345);
  register_all();
  for (int round = 0; round < 300; ++round) {
    ParamMap map;
    const std::size_t count = rng() % 5;
    for (std::size_t i = 0; i < count; ++i) map.insert_or_assign(names[rng() % names.size()], values[rng() % values.size()]);
    for (const auto& r : kProbabilisticRegistrations) {
      const bool perceptron = std::string_view(r.name).starts_with("MLP");
      ParamMap given = map;
      // A perceptron trains every epoch it is given while tol allows: keep
      // the count small enough for a test.
      if (perceptron && given.contains("max_iter") && given.at("max_iter").kind() == ParamValue::Kind::Int &&
          *given.at("max_iter").as_int() > 20) {
        // Of the values above just the int64 maximum is cut to 20; -1, 0 and 1 pass unchanged,
        // which keeps the refusal of negative counts in play.
        given.insert_or_assign("max_iter", I(20));
      }
      auto made = r.constructor(given);
      if (!made.ok()) {
        // A bad method text is what can stop construction; numbers out of range are stored and
        // left to fit().
        EXPECT_EQ(r.name, "CalibratedClassifierCV");
        EXPECT_EQ(made.error().kind(), MlError::Kind::InvalidParameter);
        continue;
      }
      const std::size_t rows = rng() % 4;
      Matrix x(rows, 2);
      std::vector<double> y(rows);
      for (std::size_t i = 0; i < rows; ++i) {
        x(i, 0) = static_cast<double>(rng() % 3);
        x(i, 1) = static_cast<double>(rng() % 2);
        y[i] = (rng() % 3 == 0) ? std::nan("") : static_cast<double>(rng() % 2);
      }
      auto fitted = (*made)->fit(x, y, {});
      if (!fitted.ok()) continue;  // a typed error
      auto predicted = (*fitted)->predict(x);
      // fit() may refuse these rows, but a model it does return has to predict on the rows it was
      // trained on.
      ASSERT_TRUE(predicted.ok());
      // A perceptron stepped by a huge learning rate overflows its weights:
      // training reports no error there, as the other fits do not.
      const bool diverging = perceptron && given.contains("learning_rate_init") &&
                             given.at("learning_rate_init").kind() == ParamValue::Kind::Float &&
                             std::abs(*given.at("learning_rate_init").as_float()) >= 1e300;
      if (diverging) continue;
      for (double v : *predicted) EXPECT_TRUE(std::isfinite(v)) << r.name;
    }
    ASSERT_TRUE(kBernoulliRbmRegistration.constructor(map).ok());
  }
}

TEST(ProbabilisticReliability, RegisterAllFromManyThreadsAddsEachOnce) {
  std::vector<std::thread> threads;
  // Run alone, the test makes 16 threads race for the first registration; after other tests in the
  // same process it checks that repeated calls add nothing.
  for (int i = 0; i < 16; ++i) threads.emplace_back([] { register_all(); });
  for (auto& t : threads) t.join();
  const auto names = list_registered_estimators();
  for (std::string_view name : kTableOrder) {
    EXPECT_EQ(std::count(names.begin(), names.end(), name), 1) << name;
  }
  const auto transformers = transformer_list().names();
  EXPECT_EQ(std::count(transformers.begin(), transformers.end(), "BernoulliRBM"), 1);
}

}  // namespace
}  // namespace quorvel::ml::probabilistic
