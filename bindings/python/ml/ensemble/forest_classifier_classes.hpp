// RandomForestClassifier and ExtraTreesClassifier: the self-contained
// estimator frame, whose instances hold the engine record by value and
// their fitted forest behind a state mutex of their own, with no estimator
// table in between.
//
//   __new__      (n_estimators=100, max_depth=None, min_samples_split=2,
//                random_state=None), converted as the other forests'
//                (forest_arguments.hpp); the per-split feature count stays
//                unset (ceil(sqrt(d))) and oob_score off
//   fit(x, y)    the engine fit runs outside the state mutex, with the
//                interpreter lock released once the arrays are large
//                (ml_frame.hpp's engine_call); only the finished forest is
//                swapped in under it, so a reader sees the old forest or the
//                new one. A failed fit leaves the held forest. None.
//   predict(x)   labels as a new float64 array, under the mutex
//   score(x, y)  the engine's accuracy (|p - y| < 1e-10 over the aligned
//                pairs, divided by len(y)), under the mutex
//   get_params() {"n_estimators", "oob_score"} / {"n_estimators"}, from the
//                record without the mutex (the record never changes)
//   __repr__     "<Class>(n_estimators=<n>, fitted|unfitted)"
//
// predict and score before a successful fit raise RuntimeError "<Class> is
// not fitted yet -- call fit() first"; an engine error is RuntimeError
// with its display text; a poisoned mutex RuntimeError "internal state
// corrupted (lock poisoned)" (a fit that then finishes drops its forest).
//
// Thread safety: every function needs the interpreter lock; methods take
// the object's shared borrow only.
#pragma once

#include <Python.h>

#include <memory>

#include "frame/binding_helpers.hpp"
#include "frame/frame.hpp"
#include "ml/ensemble/extra_trees.hpp"
#include "ml/ensemble/random_forest.hpp"

namespace quorvel::python::ml {

template <class Fitted>
struct FittedSlot {
  StateMutex mutex;
  std::unique_ptr<const Fitted> model;
};

template <class Params, class Fitted>
struct ForestClassifierValue {
  Params config;
  std::unique_ptr<FittedSlot<Fitted>> slot = std::make_unique<FittedSlot<Fitted>>();
};

struct RandomForestClassifierClass {
  using Value = ForestClassifierValue<quorvel::ml::ensemble::RandomForestClassifierParams,
                                      quorvel::ml::ensemble::FittedRandomForestClassifier>;
  static constexpr const char* kName = "RandomForestClassifier";
  static frame::ClassSpec spec();
};
using PyRandomForestClassifier = frame::Class<RandomForestClassifierClass>;

struct ExtraTreesClassifierClass {
  using Value =
      ForestClassifierValue<quorvel::ml::ensemble::ExtraTreesParams, quorvel::ml::ensemble::FittedExtraTreesClassifier>;
  static constexpr const char* kName = "ExtraTreesClassifier";
  static frame::ClassSpec spec();
};
using PyExtraTreesClassifier = frame::Class<ExtraTreesClassifierClass>;

}  // namespace quorvel::python::ml
