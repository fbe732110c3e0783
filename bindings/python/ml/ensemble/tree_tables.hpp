// The engine estimator tables behind the tree and ensemble classes, named
// once so that a class's constructor, extract_estimator and the searches
// reach the same one (as ml/supervised/operation_tables.hpp names the
// linear ones).
//
//   DecisionTreeRegressor / Classifier        tree::DecisionTree*Estimator
//   RandomForestRegressor, ExtraTreesRegressor,
//   Bagging*, AdaBoost*                       ensemble::EnsembleEstimator
//   GradientBoostingClassifier,
//   HistGradientBoosting*                     boosting::BoostingEstimator
//   GradientBoostingRegressor, DartRegressor  boosting::BoostingEstimator over
//                                             the traits below: the engine
//                                             registers neither, but their
//                                             records carry the parameter
//                                             maps the classes report
//
// RandomForestClassifier and ExtraTreesClassifier hold their records
// themselves (forest_classifier_classes.hpp) and have no table.
#pragma once

#include "common/result.hpp"
#include "ml/boosting/estimators.hpp"
#include "ml/ensemble/estimators.hpp"
#include "ml/tree/estimators.hpp"

namespace quorvel::python::ml::tables {

namespace gb = quorvel::ml::boosting;

// A classic boosting regressor's record, model and fit as
// BoostingEstimator reads them.
template <class P, class F,
          Result<F, quorvel::ml::MlError> (*Fit)(const P&, quorvel::ml::MatrixView, quorvel::ml::VectorView)>
struct RegressorTraits {
  using Params = P;
  using Fitted = F;
  static constexpr quorvel::ml::EstimatorKind kind = quorvel::ml::EstimatorKind::Regressor;
  static Result<Fitted, quorvel::ml::MlError> fit(const Params& p, quorvel::ml::MatrixView x,
                                                  quorvel::ml::VectorView y) {
    return Fit(p, x, y);
  }
};
using GradientBoostingRegressorTraits =
    RegressorTraits<gb::GradientBoostingRegressorParams, gb::FittedGradientBoostingRegressor,
                    &gb::fit_gradient_boosting_regressor>;
using DartRegressorTraits = RegressorTraits<gb::DartRegressorParams, gb::FittedDartRegressor, &gb::fit_dart_regressor>;

using DecisionTreeRegressorTable = quorvel::ml::tree::DecisionTreeRegressorEstimator;
using DecisionTreeClassifierTable = quorvel::ml::tree::DecisionTreeClassifierEstimator;
using RandomForestRegressorTable = quorvel::ml::ensemble::RandomForestRegressor;
using ExtraTreesRegressorTable = quorvel::ml::ensemble::ExtraTreesRegressor;
using BaggingRegressorTable = quorvel::ml::ensemble::BaggingRegressor;
using BaggingClassifierTable = quorvel::ml::ensemble::BaggingClassifier;
using AdaBoostRegressorTable = quorvel::ml::ensemble::AdaBoostRegressor;
using AdaBoostClassifierTable = quorvel::ml::ensemble::AdaBoostClassifier;
using GradientBoostingClassifierTable = gb::GradientBoostingClassifier;
using GradientBoostingRegressorTable = gb::BoostingEstimator<GradientBoostingRegressorTraits>;
using DartRegressorTable = gb::BoostingEstimator<DartRegressorTraits>;
using HistGradientBoostingRegressorTable = gb::HistGradientBoostingRegressor;
using HistGradientBoostingClassifierTable = gb::HistGradientBoostingClassifier;

}  // namespace quorvel::python::ml::tables
