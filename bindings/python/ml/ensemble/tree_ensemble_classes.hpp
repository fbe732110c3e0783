// The thirteen tree and ensemble classes of the supervised frame:
// DecisionTreeRegressor, DecisionTreeClassifier, RandomForestRegressor,
// ExtraTreesRegressor, BaggingRegressor, BaggingClassifier,
// GradientBoostingClassifier, GradientBoostingRegressor, DartRegressor,
// HistGradientBoostingRegressor, HistGradientBoostingClassifier,
// AdaBoostRegressor and AdaBoostClassifier.
//
// Each constructor converts its arguments (by position in the signature's
// order, or by name; ml/arg_reader.hpp's rules) into the engine record,
// every field no argument sets at the record's default, and boxes it in
// the class's table (tree_tables.hpp); no range is checked before fit.
// Counts are non-negative ints; max_depth of the trees, forests and
// bagging may be None (unlimited), of the boosting classes it may not;
// random_state None leaves the seed unset; max_bins is 0 .. 255. The
// methods, __repr__, the scores and their errors are the supervised
// frame's; get_params and the re-parameterisation of searches are the
// tables' (a forest reports n_estimators and oob_score, not max_depth).
//
// The forest, bagging and boosting fits run on the ML pool with the
// interpreter lock released (the frame's engine_call) while the calling
// thread holds the instance's state lock.
#pragma once

#include <Python.h>

#include "frame/frame.hpp"
#include "ml/supervised/supervised_frame.hpp"

namespace quorvel::python::ml {

QV_SUPERVISED_CLASS(DecisionTreeRegressor)
QV_SUPERVISED_CLASS(DecisionTreeClassifier)
QV_SUPERVISED_CLASS(RandomForestRegressor)
QV_SUPERVISED_CLASS(ExtraTreesRegressor)
QV_SUPERVISED_CLASS(BaggingRegressor)
QV_SUPERVISED_CLASS(BaggingClassifier)
QV_SUPERVISED_CLASS(GradientBoostingClassifier)
QV_SUPERVISED_CLASS(GradientBoostingRegressor)
QV_SUPERVISED_CLASS(DartRegressor)
QV_SUPERVISED_CLASS(HistGradientBoostingRegressor)
QV_SUPERVISED_CLASS(HistGradientBoostingClassifier)
QV_SUPERVISED_CLASS(AdaBoostRegressor)
QV_SUPERVISED_CLASS(AdaBoostClassifier)

}  // namespace quorvel::python::ml
