// The ML linear models: the seventeen linear estimators of the registry,
// their shared numerics, and their fits.
//
//   params.hpp         the parameter records and defaults; get_params /
//                      with_params (exposed names only, infallible)
//   numerics.hpp       check_param_range, check_fit_inputs, check_sample_weight,
//                      extract_classes, square-root weighting and centring,
//                      effective_sample_weights, fused_linear_pass,
//                      check_finite_model
//   predict.hpp        the fitted models; linear_predict,
//                      linear_decision_function, classify_from_scores
//   least_squares.hpp  LinearRegression, Ridge (ridge_svd_solve), RidgeCV
//                      (leave-one-out over one SVD), RidgeClassifier
//   elastic_net.hpp    ElasticNet and the lasso by coordinate descent
//   logistic.hpp       LogisticRegression (binary and multinomial, by L-BFGS),
//                      predict_proba, decision_function
//   glm.hpp            Poisson-, Gamma- and TweedieRegressor: log-link deviance
//                      by L-BFGS
//   sgd.hpp            SGDClassifier, Perceptron, SGDRegressor: seeded
//                      per-sample gradient descent, one-vs-rest
//   robust/robust.hpp  HuberRegressor (reweighted least squares),
//                      RANSACRegressor (seeded consensus trials),
//                      TheilSenRegressor (medians of pair or subset fits)
//   bayes/bayes.hpp    BayesianRidge and ARDRegression: evidence
//                      maximisation, ARD pruning above lambda 1e10
//   normal_equations.hpp  X^T X and X^T y by blocks on the shared pool
//   estimators.hpp     LinearEstimator<Params> and FittedLinearModel<Fitted>,
//                      the DynEstimator / DynFittedModel glue
//   registration.hpp   the seventeen registrations (the "linear" row of
//                      ml::register_all)
//
// Every fit opens with check_consistent_length, check_finite(X) and
// check_target(y), then its parameter checks (LogisticRegression checks
// its parameters first; the first failure is returned, nothing is fitted);
// fits that read sample_weight check its length, finiteness and sign before
// any arithmetic, and the iterative fits refuse a model that ends
// non-finite (ConvergenceFailed) rather than return it. Counts are checked
// by check_count, float parameters for NaN at their own checks. Records and fitted
// models are immutable values; fits and predictions run on the calling
// thread, with the BLAS and LAPACK kernels, except four memory-bound steps
// of large inputs that go by fixed blocks to the shared pool (the tall QR of
// linalg::projected_svd, the elastic net's centring, predict's rows, the
// logistic and GLM loss passes), so results never depend on the thread
// count.
//
// bench/ml/bench_ml_linear.py, 100,000 x 50 beside scikit-learn 1.2.1
// (coefficients equal to 1e-8 first), load 20-25 on 16 cores:
// LinearRegression fit 131 against 523 ms (0.25x); Ridge 145 ms against
// solver "svd" 367 ms (0.40x) and "auto" 86 ms (1.70x: the normal
// equations, where ours always takes the SVD); ElasticNet 89 against 199 ms
// (0.45x) and the lasso 90 ms against a peer that swung from 176 to 1,880
// ms; predict 3.4 ms against numpy's X @ w + b 5.5 ms (0.62x).
//
// bench/ml/bench_ml_glm.py beside scikit-learn 1.2.1 (results equal first),
// load 21-22: LogisticRegression 100,000 x 50 at 0.60-0.95x the peer's
// time, one SGD epoch on 10^6 x 20 at 0.91-1.08x partial_fit (both bound by
// the random rows' memory latency), PoissonRegressor 100,000 x 20 at
// 0.05-0.09x. bench/ml/bench_ml_robust.py (held-out R^2 equal first), load
// 29-37: Huber 0.29x, RANSAC 0.09x, Theil-Sen 0.56x (the serial shuffles
// dominate), BayesianRidge 0.13x, ARD far below the peer's swinging times.
// The smooth losses read X once per evaluation, by fixed row
// blocks on the pool (fused_linear_pass), so a fit never depends on the
// thread count.
#pragma once

#include "ml/linear/bayes/bayes.hpp"
#include "ml/linear/elastic_net.hpp"
#include "ml/linear/estimators.hpp"
#include "ml/linear/glm.hpp"
#include "ml/linear/least_squares.hpp"
#include "ml/linear/logistic.hpp"
#include "ml/linear/numerics.hpp"
#include "ml/linear/params.hpp"
#include "ml/linear/predict.hpp"
#include "ml/linear/registration.hpp"
#include "ml/linear/robust/robust.hpp"
#include "ml/linear/sgd.hpp"
