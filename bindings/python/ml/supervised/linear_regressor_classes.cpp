/*
 * Builds the linear regressor classes for Python, from constructor arguments to class
 * descriptions. A constructor fills a default engine record from its arguments, stops with a null
 * return if one is refused, and otherwise passes the record through make into a LinearTable held
 * by the new instance. Classes with the same parameters share a constructor template, and Lasso
 * reuses ElasticNet's record with a fixed mixing ratio. The spec functions at the end join each
 * constructor to its names, signature and documentation. parse_sgd_penalty has external linkage
 * because the SGD classifier's constructor calls it too.
 */
#include "ml/supervised/linear_regressor_classes.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "frame/method_call.hpp"
#include "ml/arg_reader.hpp"
#include "ml/supervised/operation_tables.hpp"

namespace quorvel::python::ml {

namespace {

namespace qml = quorvel::ml;
namespace lin = quorvel::ml::linear;

// Takes the record by value so that a caller can move it in and the move carries on into the
// table's constructor. With a const reference, RidgeCV's list of alphas could not be moved. The
// finished table's ownership goes to new_supervised.
template <class Params>
PyObject* make(PyTypeObject* type, Params params) {
  return new_supervised(type, std::make_unique<tables::LinearTable<Params>>(std::move(params)));
}

// One definition keeps the name and default text the same in every signature below. Its index
// varies, from 0 in LinearRegression to 4 in SGDRegressor, so each flag() call follows its own
// array.
constexpr frame::Param kFitInterceptParam{"fit_intercept", false, "True"};

// ---------------------------------------------------------------------------
// Constructors

constexpr frame::Param kLinearRegressionParams[] = {kFitInterceptParam};
// The last number is the length of the parameter array and has to match both the array and the
// ArgReader size in the constructor. The same holds for the signatures that follow.
constexpr frame::Signature kLinearRegressionSig{"LinearRegression.__new__()", kLinearRegressionParams, 1};
PyObject* linear_regression_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  ArgReader<1> k;
  lin::LinearRegressionParams p;
  // The steps depend on their order: parse matches the arguments to the signature, flag reads slot
  // 0 into the record, and ok() gives the outcome of the chain. Returning nullptr tells Python
  // that an exception is set, so nothing may clear it on the way out.
  if (!k.parse(kLinearRegressionSig, args, nargs, kw) || !k.flag(0, p.fit_intercept).ok()) return nullptr;
  return make(type, p);
}

// The default texts are only strings, while the value used for an omitted alpha is the one
// RidgeParams starts with. A change to either has to be made in both, and in the docstring of
// RidgeClass::spec as well.
constexpr frame::Param kRidgeParams[] = {{"alpha", false, "1.0"}, kFitInterceptParam};
constexpr frame::Signature kRidgeSig{"Ridge.__new__()", kRidgeParams, 2};
PyObject* ridge_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  ArgReader<2> k;
  lin::RidgeParams p;
  if (!k.parse(kRidgeSig, args, nargs, kw) || !k.real(0, p.alpha).flag(1, p.fit_intercept).ok()) return nullptr;
  return make(type, p);
}

// alphas has no default text in the signature, so the class docstring is where a Python user finds
// the list that applies when it is omitted.
constexpr frame::Param kRidgeCvParams[] = {{"alphas", false, nullptr}, kFitInterceptParam};
constexpr frame::Signature kRidgeCvSig{"RidgeCV.__new__()", kRidgeCvParams, 2};
PyObject* ridge_cv_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  ArgReader<2> k;
  lin::RidgeCVParams p;
  if (!k.parse(kRidgeCvSig, args, nargs, kw) || !k.float_list(0, p.alphas).flag(1, p.fit_intercept).ok()) {
    return nullptr;
  }
  // The record owns a list here, so it is moved rather than copied. It must not be read after this
  // call.
  return make(type, std::move(p));
}

// fit_intercept sits before max_iter, so the positional call Lasso(0.1, False, 500) sets alpha to
// 0.1, turns the intercept off and allows 500 iterations. Swapping the entries would change the
// meaning of such calls.
constexpr frame::Param kLassoParams[] = {{"alpha", false, "1.0"}, kFitInterceptParam, {"max_iter", false, "1000"}};
constexpr frame::Signature kLassoSig{"Lasso.__new__()", kLassoParams, 3};
PyObject* lasso_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  ArgReader<3> k;
  lin::ElasticNetParams p;
  // Lasso has no record of its own: it is the elastic net with the mixing ratio held at 1.0, the
  // pure L1 end. No keyword in kLassoParams reaches this field, so Lasso(alpha=0.1) gives alpha
  // 0.1 and l1_ratio 1.0. Without this line the record's own default ratio would apply and an L2
  // share could come in.
  p.l1_ratio = 1.0;
  if (!k.parse(kLassoSig, args, nargs, kw) ||
      !k.real(0, p.alpha).flag(1, p.fit_intercept).count(2, p.max_iter).ok()) {
    return nullptr;
  }
  // The record type is ElasticNetParams, so Lasso and ElasticNet instances use the same
  // LinearTable instantiation. What separates them here is the Python type passed in and the fixed
  // ratio.
  return make(type, p);
}

// The second position differs from Lasso's: ElasticNet(0.1, 0.7) sets l1_ratio to 0.7, where Lasso
// would read its second argument as fit_intercept.
constexpr frame::Param kElasticNetParams[] = {
    {"alpha", false, "1.0"}, {"l1_ratio", false, "0.5"}, kFitInterceptParam, {"max_iter", false, "1000"}};
constexpr frame::Signature kElasticNetSig{"ElasticNet.__new__()", kElasticNetParams, 4};
PyObject* elastic_net_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  ArgReader<4> k;
  lin::ElasticNetParams p;
  if (!k.parse(kElasticNetSig, args, nargs, kw) ||
      !k.real(0, p.alpha).real(1, p.l1_ratio).flag(2, p.fit_intercept).count(3, p.max_iter).ok()) {
    return nullptr;
  }
  return make(type, p);
}

// One array serves both signatures below, so a parameter added for one class appears in the other
// too, and bayes_new then needs a reader for it. BayesianRidge(500, 1e-4) sets max_iter to 500 and
// tol to 1e-4.
constexpr frame::Param kBayesParams[] = {{"max_iter", false, "300"}, {"tol", false, "1e-3"}, kFitInterceptParam};
constexpr frame::Signature kBayesianRidgeSig{"BayesianRidge.__new__()", kBayesParams, 3};
constexpr frame::Signature kArdSig{"ARDRegression.__new__()", kBayesParams, 3};
// Sig is a template argument because the constructor's C-style parameter list has no room for it.
// Each instantiation is then a plain function with its own signature name. Params has to have the
// fields max_iter, tol and fit_intercept, or the instantiation does not compile.
template <class Params, const frame::Signature& Sig>
PyObject* bayes_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  ArgReader<3> k;
  Params p;
  if (!k.parse(Sig, args, nargs, kw) || !k.count(0, p.max_iter).real(1, p.tol).flag(2, p.fit_intercept).ok()) {
    return nullptr;
  }
  return make(type, p);
}

// Two reals come first and are easy to swap: HuberRegressor(1.5, 0.01) means epsilon 1.5 and alpha
// 0.01. The constructor compares neither with a range of its own.
constexpr frame::Param kHuberParams[] = {
    {"epsilon", false, "1.35"}, {"alpha", false, "1e-4"}, {"max_iter", false, "100"}, kFitInterceptParam};
constexpr frame::Signature kHuberSig{"HuberRegressor.__new__()", kHuberParams, 4};
PyObject* huber_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  ArgReader<4> k;
  lin::HuberRegressorParams p;
  if (!k.parse(kHuberSig, args, nargs, kw) ||
      !k.real(0, p.epsilon).real(1, p.alpha).count(2, p.max_iter).flag(3, p.fit_intercept).ok()) {
    return nullptr;
  }
  return make(type, p);
}

// RANSACRegressor exposes only these two settings. Other fields of its record keep the values the
// record starts with, so a caller cannot change them through the constructor.
constexpr frame::Param kRansacParams[] = {{"max_trials", false, "100"}, kFitInterceptParam};
constexpr frame::Signature kRansacSig{"RANSACRegressor.__new__()", kRansacParams, 2};
PyObject* ransac_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  ArgReader<2> k;
  lin::RANSACRegressorParams p;
  if (!k.parse(kRansacSig, args, nargs, kw) || !k.count(0, p.max_trials).flag(1, p.fit_intercept).ok()) {
    return nullptr;
  }
  return make(type, p);
}

// The cap is read with count, so it is an integer setting: TheilSenRegressor(500) lowers the limit
// from 10000 to 500 and leaves the intercept setting alone.
constexpr frame::Param kTheilSenParams[] = {{"max_subpopulation", false, "10000"}, kFitInterceptParam};
constexpr frame::Signature kTheilSenSig{"TheilSenRegressor.__new__()", kTheilSenParams, 2};
PyObject* theil_sen_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  ArgReader<2> k;
  lin::TheilSenRegressorParams p;
  if (!k.parse(kTheilSenSig, args, nargs, kw) || !k.count(0, p.max_subpopulation).flag(1, p.fit_intercept).ok()) {
    return nullptr;
  }
  return make(type, p);
}

// Shared by the Poisson and Gamma signatures. The order matches the index use in power_new:
// PoissonRegressor(0.5, False, 200) gives alpha 0.5, no intercept and 200 iterations.
constexpr frame::Param kPowerParams[] = {{"alpha", false, "1.0"}, kFitInterceptParam, {"max_iter", false, "100"}};
constexpr frame::Signature kPoissonSig{"PoissonRegressor.__new__()", kPowerParams, 3};
constexpr frame::Signature kGammaSig{"GammaRegressor.__new__()", kPowerParams, 3};
// Works like bayes_new, with alpha, fit_intercept and max_iter as the fields Params must have. The
// power itself is no parameter here; the choice of record type decides between the two models.
template <class Params, const frame::Signature& Sig>
PyObject* power_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  ArgReader<3> k;
  Params p;
  if (!k.parse(Sig, args, nargs, kw) || !k.real(0, p.alpha).flag(1, p.fit_intercept).count(2, p.max_iter).ok()) {
    return nullptr;
  }
  return make(type, p);
}

// power comes before alpha, so TweedieRegressor(1.0) sets the power, while PoissonRegressor(1.0)
// sets the regularisation strength. Code that switches between the classes with positional
// arguments has to allow for this.
constexpr frame::Param kTweedieParams[] = {
    {"power", false, "0.0"}, {"alpha", false, "1.0"}, kFitInterceptParam, {"max_iter", false, "100"}};
constexpr frame::Signature kTweedieSig{"TweedieRegressor.__new__()", kTweedieParams, 4};
PyObject* tweedie_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  ArgReader<4> k;
  lin::TweedieRegressorParams p;
  if (!k.parse(kTweedieSig, args, nargs, kw) ||
      !k.real(0, p.power).real(1, p.alpha).flag(2, p.fit_intercept).count(3, p.max_iter).ok()) {
    return nullptr;
  }
  return make(type, p);
}

constexpr frame::Param kSgdParams[] = {{"loss", false, "\"squared_error\""},
                                       {"penalty", false, "\"l2\""},
                                       {"alpha", false, "1e-4"},
                                       {"max_iter", false, "1000"},
                                       kFitInterceptParam};
constexpr frame::Signature kSgdSig{"SGDRegressor.__new__()", kSgdParams, 5};
PyObject* sgd_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  ArgReader<5> k;
  lin::SGDRegressorParams p;
  // Used when the caller leaves the texts out, and parsed below like any given text. They repeat
  // the defaults in kSgdParams and have to stay equal to them.
  std::string_view loss = "squared_error";
  std::string_view penalty = "l2";
  if (!k.parse(kSgdSig, args, nargs, kw) ||
      !k.text(0, loss).text(1, penalty).real(2, p.alpha).count(3, p.max_iter).flag(4, p.fit_intercept).ok()) {
    return nullptr;
  }
  // The comparison is exact, so "Huber" with a capital is refused. It runs after every argument
  // has been converted, which means a wrongly typed alpha is reported before an unknown loss. A
  // new loss needs a branch here, a name in the error text and one in the class docstring.
  if (loss == "squared_error") {
    p.loss = lin::SgdRegressorLoss::SquaredError;
  } else if (loss == "huber") {
    p.loss = lin::SgdRegressorLoss::Huber;
  } else if (loss == "epsilon_insensitive") {
    p.loss = lin::SgdRegressorLoss::EpsilonInsensitive;
  } else {
    frame::raise(PyExc_ValueError,
                 "unknown loss: '" + std::string(loss) + "' \u2014 use squared_error, huber, epsilon_insensitive");
    return nullptr;
  }
  // Reached only with a valid loss, so when both texts are unknown the caller sees the loss error
  // first. parse_sgd_penalty has already set the exception when it returns false.
  if (!parse_sgd_penalty(penalty, p.penalty)) return nullptr;
  return make(type, p);
}

// ---------------------------------------------------------------------------
// Types

constexpr const char kLinearRegressionDoc[] =
    "Ordinary least squares linear regression.\n\n"
    "Args:\n"
    "    fit_intercept: Whether to calculate the intercept (default True).\n\n"
    "Example:\n"
    "    >>> model = LinearRegression()\n"
    "    >>> model.fit(X_train, y_train)\n"
    "    >>> predictions = model.predict(X_test)\n"
    "    >>> r2 = model.score(X_test, y_test)";

// The four texts are, in order, for fit, predict, score and get_params. They are joined by
// position, so a text put in the wrong place would end up on another method.
constexpr SupervisedDocs kLinearRegressionMethodDocs{
    "Fit the model on training data.\n\n"
    "Args:\n"
    "    X: Training features, shape (n_samples, n_features).\n"
    "    y: Target values, shape (n_samples,).",
    "Predict target values for input data.\n\n"
    "Args:\n"
    "    X: Input features, shape (n_samples, n_features).\n\n"
    "Returns:\n"
    "    numpy.ndarray of predicted values, shape (n_samples,).",
    "Return R^2 score on test data.\n\n"
    "Args:\n"
    "    X: Test features, shape (n_samples, n_features).\n"
    "    y: True target values, shape (n_samples,).\n\n"
    "Returns:\n"
    "    R^2 score (float).",
    "Get hyperparameters as a dict."};

// Short method texts that only Ridge uses. The score text names R^2, so it would not suit a
// classifier.
constexpr SupervisedDocs kRidgeMethodDocs{"Fit the model on training data.", "Predict target values.",
                                          "Return R^2 score.", ""};

}  // namespace

// Serves both SGD constructors, so a penalty added here is accepted by the regressor and the
// classifier at once, and both docstrings need its name. out is written only on a match; an
// unknown text leaves it alone and returns false with ValueError set. "none" is the string, not
// Python's None.
bool parse_sgd_penalty(std::string_view text, lin::SgdPenalty& out) {
  if (text == "l1") {
    out = lin::SgdPenalty::L1;
  } else if (text == "l2") {
    out = lin::SgdPenalty::L2;
  } else if (text == "elasticnet") {
    out = lin::SgdPenalty::ElasticNet;
  } else if (text == "none") {
    out = lin::SgdPenalty::None;
  } else {
    frame::raise(PyExc_ValueError, "unknown penalty: '" + std::string(text) + "' \u2014 use l1, l2, elasticnet, none");
    return false;
  }
  return true;
}

// The only spec here that passes UnfittedScoreName::own_class; the others leave that argument out.
// It is also the only one with full texts for its methods.
frame::ClassSpec LinearRegressionClass::spec() {
  return supervised_spec<&linear_regression_new>("quorvel.ml.LinearRegression", "LinearRegression",
                                                 kLinearRegressionSig, kLinearRegressionDoc,
                                                 kLinearRegressionMethodDocs, UnfittedScoreName::own_class);
}

frame::ClassSpec RidgeClass::spec() {
  return supervised_spec<&ridge_new>("quorvel.ml.Ridge", "Ridge", kRidgeSig,
                                     "L2-regularised linear regression.\n\n"
                                     "Args:\n"
                                     "    alpha: Regularisation strength (default 1.0).\n"
                                     "    fit_intercept: Whether to fit an intercept (default True).",
                                     kRidgeMethodDocs);
}

// The alpha list in this text is written by hand and has to follow the default that RidgeCVParams
// starts with, since the signature shows none.
frame::ClassSpec RidgeCVClass::spec() {
  return supervised_spec<&ridge_cv_new>("quorvel.ml.RidgeCV", "RidgeCV", kRidgeCvSig,
                                        "Ridge regression with built-in leave-one-out cross-validation for alpha.\n\n"
                                        "Args:\n"
                                        "    alphas: List of alpha values to try (default [0.1, 1.0, 10.0]).\n"
                                        "    fit_intercept: Whether to fit an intercept (default True).");
}

frame::ClassSpec LassoClass::spec() {
  return supervised_spec<&lasso_new>("quorvel.ml.Lasso", "Lasso", kLassoSig,
                                     "L1-regularised linear regression.\n\n"
                                     "Args:\n"
                                     "    alpha: Regularisation strength (default 1.0).\n"
                                     "    fit_intercept: Whether to fit an intercept (default True).\n"
                                     "    max_iter: Maximum number of coordinate descent iterations (default 1000).");
}

frame::ClassSpec ElasticNetClass::spec() {
  return supervised_spec<&elastic_net_new>("quorvel.ml.ElasticNet", "ElasticNet", kElasticNetSig,
                                           "Linear regression with L1 and L2 regularisation.\n\n"
                                           "Args:\n"
                                           "    alpha: Regularisation strength (default 1.0).\n"
                                           "    l1_ratio: L1/L2 mixing, 1.0 = Lasso, 0.0 = Ridge (default 0.5).\n"
                                           "    fit_intercept: Whether to fit an intercept (default True).\n"
                                           "    max_iter: Maximum number of iterations (default 1000).");
}

// kBayesianRidgeSig is given twice, once inside the constructor's template arguments for parsing
// and once for the class description. Both have to name the same signature, or the description
// would not match what the constructor accepts.
frame::ClassSpec BayesianRidgeClass::spec() {
  return supervised_spec<&bayes_new<lin::BayesianRidgeParams, kBayesianRidgeSig>>(
      "quorvel.ml.BayesianRidge", "BayesianRidge", kBayesianRidgeSig,
      "Bayesian ridge regression with evidence maximisation.\n\n"
      "Args:\n"
      "    max_iter: Maximum number of iterations (default 300).\n"
      "    tol: Convergence tolerance (default 1e-3).\n"
      "    fit_intercept: Whether to fit an intercept (default True).");
}

// Differs from BayesianRidge in the record type and the signature. Using the wrong record here
// would still compile, because both have the fields bayes_new reads, but would build the other
// model.
frame::ClassSpec ARDRegressionClass::spec() {
  return supervised_spec<&bayes_new<lin::ARDRegressionParams, kArdSig>>(
      "quorvel.ml.ARDRegression", "ARDRegression", kArdSig,
      "Automatic relevance determination regression (sparse Bayesian regression).\n\n"
      "Args:\n"
      "    max_iter: Maximum number of iterations (default 300).\n"
      "    tol: Convergence tolerance (default 1e-3).\n"
      "    fit_intercept: Whether to fit an intercept (default True).");
}

frame::ClassSpec HuberRegressorClass::spec() {
  return supervised_spec<&huber_new>("quorvel.ml.HuberRegressor", "HuberRegressor", kHuberSig,
                                     "Linear regressor robust to outliers through the Huber loss.\n\n"
                                     "Args:\n"
                                     "    epsilon: Threshold between squared and linear loss (default 1.35).\n"
                                     "    alpha: Regularisation strength (default 1e-4).\n"
                                     "    max_iter: Maximum number of iterations (default 100).\n"
                                     "    fit_intercept: Whether to fit an intercept (default True).");
}

frame::ClassSpec RANSACRegressorClass::spec() {
  return supervised_spec<&ransac_new>("quorvel.ml.RANSACRegressor", "RANSACRegressor", kRansacSig,
                                      "RANSAC (random sample consensus) robust meta-estimator.\n\n"
                                      "Args:\n"
                                      "    max_trials: Maximum number of RANSAC iterations (default 100).\n"
                                      "    fit_intercept: Whether to fit an intercept (default True).");
}

frame::ClassSpec TheilSenRegressorClass::spec() {
  return supervised_spec<&theil_sen_new>(
      "quorvel.ml.TheilSenRegressor", "TheilSenRegressor", kTheilSenSig,
      "Theil-Sen regression: the median of pairwise slopes (high breakdown point).\n\n"
      "Args:\n"
      "    max_subpopulation: Maximum number of subsamples to consider (default 10000).\n"
      "    fit_intercept: Whether to fit an intercept (default True).");
}

// power_new takes its record and signature as a pair, and PoissonRegressorParams has to go with
// kPoissonSig. A mismatch with the Gamma pair would compile unnoticed.
frame::ClassSpec PoissonRegressorClass::spec() {
  return supervised_spec<&power_new<lin::PoissonRegressorParams, kPoissonSig>>(
      "quorvel.ml.PoissonRegressor", "PoissonRegressor", kPoissonSig,
      "Generalised linear model for count data with log link.\n\n"
      "Args:\n"
      "    alpha: Regularisation strength (default 1.0).\n"
      "    fit_intercept: Whether to fit an intercept (default True).\n"
      "    max_iter: Maximum number of iterations (default 100).");
}

frame::ClassSpec GammaRegressorClass::spec() {
  return supervised_spec<&power_new<lin::GammaRegressorParams, kGammaSig>>(
      "quorvel.ml.GammaRegressor", "GammaRegressor", kGammaSig,
      "Generalised linear model for positive continuous data with log link.\n\n"
      "Args:\n"
      "    alpha: Regularisation strength (default 1.0).\n"
      "    fit_intercept: Whether to fit an intercept (default True).\n"
      "    max_iter: Maximum number of iterations (default 100).");
}

// The documented order follows kTweedieParams with power first, which is also the order for
// positional arguments.
frame::ClassSpec TweedieRegressorClass::spec() {
  return supervised_spec<&tweedie_new>("quorvel.ml.TweedieRegressor", "TweedieRegressor", kTweedieSig,
                                       "Generalised linear model with a parameterised power (0=Gaussian, 1=Poisson, "
                                       "2=Gamma).\n\n"
                                       "Args:\n"
                                       "    power: Tweedie power (default 0.0).\n"
                                       "    alpha: Regularisation strength (default 1.0).\n"
                                       "    fit_intercept: Whether to fit an intercept (default True).\n"
                                       "    max_iter: Maximum number of iterations (default 100).");
}

// The names in this text repeat those tested in sgd_new and parse_sgd_penalty. The losses differ
// from the classifier's, while the penalties are the same set.
frame::ClassSpec SGDRegressorClass::spec() {
  return supervised_spec<&sgd_new>(
      "quorvel.ml.SGDRegressor", "SGDRegressor", kSgdSig,
      "Stochastic gradient descent regressor.\n\n"
      "Args:\n"
      "    loss: Loss function, one of \"squared_error\", \"huber\", \"epsilon_insensitive\" "
      "(default \"squared_error\").\n"
      "    penalty: Regularisation, one of \"l1\", \"l2\", \"elasticnet\", \"none\" (default "
      "\"l2\").\n"
      "    alpha: Regularisation strength (default 1e-4).\n"
      "    max_iter: Maximum number of epochs (default 1000).\n"
      "    fit_intercept: Whether to fit an intercept (default True).");
}

}  // namespace quorvel::python::ml
