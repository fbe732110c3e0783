// The fourteen linear regressor classes: LinearRegression, Ridge, RidgeCV,
// Lasso, ElasticNet, BayesianRidge, ARDRegression, HuberRegressor,
// RANSACRegressor, TheilSenRegressor, PoissonRegressor, GammaRegressor,
// TweedieRegressor and SGDRegressor.
//
// Each constructor converts its keywords (by position in the signature's
// order, or by name), builds the engine's linear record with the fields no
// keyword sets fixed (seeds 42, the tolerances, Ridge's SVD solution; a
// Lasso is an ElasticNet record with l1_ratio 1.0) and wraps it in the
// record's engine table; no value range is checked before fit. Conversions:
// floats through float(), counts as non-negative ints (index conversion;
// OverflowError when negative or beyond 2^63 - 1, the engine's count
// range), fit_intercept a bool or NumPy bool, the SGD texts exact and
// case-sensitive once every keyword is converted (loss first: ValueError
// "unknown loss: '<text>' — use squared_error, huber, epsilon_insensitive",
// then parse_sgd_penalty). The methods are the supervised frame's.
#pragma once

#include <Python.h>

#include <string_view>

#include "frame/frame.hpp"
#include "ml/linear/params.hpp"
#include "ml/supervised/supervised_frame.hpp"

namespace quorvel::python::ml {

#define QV_SUPERVISED_CLASS(Name)                       \
  struct Name##Class {                                  \
    using Value = SupervisedValue;                      \
    static constexpr const char* kName = #Name;         \
    static frame::ClassSpec spec();                     \
  };                                                    \
  using Py##Name = frame::Class<Name##Class>;
QV_SUPERVISED_CLASS(LinearRegression)
QV_SUPERVISED_CLASS(Ridge)
QV_SUPERVISED_CLASS(RidgeCV)
QV_SUPERVISED_CLASS(Lasso)
QV_SUPERVISED_CLASS(ElasticNet)
QV_SUPERVISED_CLASS(BayesianRidge)
QV_SUPERVISED_CLASS(ARDRegression)
QV_SUPERVISED_CLASS(HuberRegressor)
QV_SUPERVISED_CLASS(RANSACRegressor)
QV_SUPERVISED_CLASS(TheilSenRegressor)
QV_SUPERVISED_CLASS(PoissonRegressor)
QV_SUPERVISED_CLASS(GammaRegressor)
QV_SUPERVISED_CLASS(TweedieRegressor)
QV_SUPERVISED_CLASS(SGDRegressor)
#undef QV_SUPERVISED_CLASS

// "l1", "l2", "elasticnet", "none" (exact); anything else raises ValueError
// "unknown penalty: '<text>' — use l1, l2, elasticnet, none" and is false.
bool parse_sgd_penalty(std::string_view text, quorvel::ml::linear::SgdPenalty& out);

}  // namespace quorvel::python::ml
