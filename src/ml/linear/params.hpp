// The parameter records of the seventeen linear estimators, with their
// defaults, and the get_params / with_params of each.
//
// get_params gives the exposed fields only, under their field names (Bool
// for fit_intercept, Int for counts, Float for reals), so a map iterates in
// byte order ("C" before the lower-case names). with_params copies the
// record and replaces an exposed field only when its exact name comes with
// that variant; other names and variants are ignored and nothing is
// checked: it never fails. Counts are kept as the Int given (a negative
// one too) and checked by the fit (check_count).
//
//   record                exposed names
//   LinearRegression      fit_intercept
//   Ridge, RidgeClassifier alpha, fit_intercept
//   RidgeCV               fit_intercept (alphas only where the record is built)
//   ElasticNet            alpha, l1_ratio, fit_intercept (max_iter, tol not)
//   LogisticRegression    C, fit_intercept, l1_ratio, max_iter, tol
//   SGDClassifier         alpha, eta0, fit_intercept, l1_ratio, max_iter, tol
//   SGDRegressor          alpha, eta0, fit_intercept, max_iter, tol
//   Perceptron            eta0, fit_intercept, max_iter, tol
//   Poisson-, GammaRegressor  alpha, fit_intercept (one record layout)
//   TweedieRegressor      alpha, fit_intercept, max_iter, power
//   HuberRegressor        alpha, epsilon, fit_intercept, max_iter
//   RANSACRegressor       fit_intercept, max_trials
//   TheilSenRegressor     fit_intercept, max_subpopulation
//   BayesianRidge, ARDRegression  fit_intercept, max_iter, tol
#pragma once

#include <cstdint>
#include <vector>

#include "ml/core/estimator.hpp"

namespace quorvel::ml::linear {

struct LinearRegressionParams {
  bool fit_intercept = true;
};

struct RidgeParams {
  double alpha = 1.0;
  bool fit_intercept = true;
};

struct RidgeClassifierParams {
  double alpha = 1.0;
  bool fit_intercept = true;
};

struct RidgeCVParams {
  std::vector<double> alphas{0.1, 1.0, 10.0};
  bool fit_intercept = true;
};

// Also the lasso's record, with l1_ratio 1.0.
struct ElasticNetParams {
  double alpha = 1.0;
  double l1_ratio = 0.5;
  std::int64_t max_iter = 1000;
  double tol = 0.0001;
  bool fit_intercept = true;
};

struct LogisticRegressionParams {
  double C = 1.0;
  std::int64_t max_iter = 100;
  double tol = 0.0001;
  double l1_ratio = 0.5;
  bool fit_intercept = true;
};

enum class SgdClassifierLoss : std::uint8_t { Hinge, LogLoss, ModifiedHuber, SquaredHinge, Perceptron };
enum class SgdRegressorLoss : std::uint8_t { SquaredError, Huber, EpsilonInsensitive };
enum class SgdPenalty : std::uint8_t { L1, L2, ElasticNet, None };
enum class LearningRate : std::uint8_t { Constant, Optimal, InverseScaling };

struct SGDClassifierParams {
  double alpha = 0.0001;
  double l1_ratio = 0.15;
  std::int64_t max_iter = 1000;
  double tol = 0.001;
  double eta0 = 0.01;
  double power_t = 0.5;
  std::uint64_t random_state = 42;
  double epsilon = 0.1;
  SgdClassifierLoss loss = SgdClassifierLoss::Hinge;
  SgdPenalty penalty = SgdPenalty::L2;
  LearningRate learning_rate = LearningRate::Optimal;
  bool fit_intercept = true;
};

struct SGDRegressorParams {
  double alpha = 0.0001;
  double l1_ratio = 0.15;
  std::int64_t max_iter = 1000;
  double tol = 0.001;
  double eta0 = 0.01;
  double power_t = 0.25;
  std::uint64_t random_state = 42;
  double epsilon = 0.1;
  SgdRegressorLoss loss = SgdRegressorLoss::SquaredError;
  SgdPenalty penalty = SgdPenalty::L2;
  LearningRate learning_rate = LearningRate::InverseScaling;
  bool fit_intercept = true;
};

struct PerceptronParams {
  std::int64_t max_iter = 1000;
  double tol = 0.001;
  double eta0 = 1.0;
  std::uint64_t random_state = 42;
  bool fit_intercept = true;
};

// The record layout Poisson and Gamma share; the power is the estimator's
// (1.0 and 2.0).
struct PowerRegressorParams {
  double alpha = 1.0;
  std::int64_t max_iter = 100;
  double tol = 0.0001;
  bool fit_intercept = true;
};
struct PoissonRegressorParams : PowerRegressorParams {};
struct GammaRegressorParams : PowerRegressorParams {};

struct TweedieRegressorParams {
  double power = 0.0;
  double alpha = 1.0;
  std::int64_t max_iter = 100;
  double tol = 0.0001;
  bool fit_intercept = true;
};

struct HuberRegressorParams {
  double epsilon = 1.35;
  double alpha = 0.0001;
  std::int64_t max_iter = 100;
  double tol = 0.00001;
  bool fit_intercept = true;
};

struct RANSACRegressorParams {
  std::int64_t max_trials = 100;
  std::uint64_t random_state = 42;
  bool fit_intercept = true;
};

struct TheilSenRegressorParams {
  std::int64_t max_subpopulation = 10000;
  std::uint64_t random_state = 42;
  bool fit_intercept = true;
};

struct BayesianRidgeParams {
  std::int64_t max_iter = 300;
  double tol = 0.001;
  double alpha_1 = 0.000001;
  double alpha_2 = 0.000001;
  double lambda_1 = 0.000001;
  double lambda_2 = 0.000001;
  bool fit_intercept = true;
};

struct ARDRegressionParams {
  std::int64_t max_iter = 300;
  double tol = 0.001;
  double alpha_1 = 0.000001;
  double alpha_2 = 0.000001;
  double lambda_1 = 0.000001;
  double lambda_2 = 0.000001;
  double threshold_lambda = 10000000000.0;
  bool fit_intercept = true;
};

#define QV_LINEAR_PARAMS_IO(Record)          \
  ParamMap get_params(const Record& params); \
  Record with_params(const Record& params, const ParamMap& map);
QV_LINEAR_PARAMS_IO(LinearRegressionParams)
QV_LINEAR_PARAMS_IO(RidgeParams)
QV_LINEAR_PARAMS_IO(RidgeClassifierParams)
QV_LINEAR_PARAMS_IO(RidgeCVParams)
QV_LINEAR_PARAMS_IO(ElasticNetParams)
QV_LINEAR_PARAMS_IO(LogisticRegressionParams)
QV_LINEAR_PARAMS_IO(SGDClassifierParams)
QV_LINEAR_PARAMS_IO(SGDRegressorParams)
QV_LINEAR_PARAMS_IO(PerceptronParams)
QV_LINEAR_PARAMS_IO(PoissonRegressorParams)
QV_LINEAR_PARAMS_IO(GammaRegressorParams)
QV_LINEAR_PARAMS_IO(TweedieRegressorParams)
QV_LINEAR_PARAMS_IO(HuberRegressorParams)
QV_LINEAR_PARAMS_IO(RANSACRegressorParams)
QV_LINEAR_PARAMS_IO(TheilSenRegressorParams)
QV_LINEAR_PARAMS_IO(BayesianRidgeParams)
QV_LINEAR_PARAMS_IO(ARDRegressionParams)
#undef QV_LINEAR_PARAMS_IO

// The SGDClassifier record a Perceptron is fitted as: no penalty, perceptron
// loss, constant rate, its own max_iter, tol, eta0, seed and fit_intercept.
SGDClassifierParams as_sgd_classifier(const PerceptronParams& params);

}  // namespace quorvel::ml::linear
