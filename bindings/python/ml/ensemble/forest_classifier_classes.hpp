// RandomForestClassifier and ExtraTreesClassifier, over the fitted-record
// frame (fitted_record_frame.hpp): the instances hold the engine record by
// value and their fitted forest behind the state mutex, with no estimator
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

#include <string>

#include "frame/frame.hpp"
#include "ml/ensemble/estimators.hpp"
#include "ml/ensemble/extra_trees.hpp"
#include "ml/ensemble/random_forest.hpp"
#include "ml/supervised/fitted_record_frame.hpp"

namespace quorvel::python::ml {

// The record frame's Model of a forest classifier: Params its record, Fit
// its engine fit giving a FittedForest.
template <class Params, class FittedForest, auto Fit, const char* Name>
struct ForestClassifierModel {
  using Config = Params;
  using Fitted = FittedForest;
  static constexpr const char* kName = Name;
  static inline const std::string kScoreUnfitted = std::string(kName) + " is not fitted yet -- call fit() first";

  static auto fit(const Config& c, quorvel::ml::MatrixView x, quorvel::ml::VectorView y) { return Fit(c, x, y); }
  static auto predict(const Fitted& f, quorvel::ml::MatrixView x) { return f.predict(x); }
  static auto score(const Fitted& f, quorvel::ml::MatrixView x, quorvel::ml::VectorView y) { return f.score(x, y); }
  static quorvel::ml::ParamMap params(const Config& c) { return quorvel::ml::ensemble::get_params(c); }
  static std::string repr(const Config& c, bool fitted) {
    return std::string(kName) + "(n_estimators=" + std::to_string(c.n_estimators) +
           (fitted ? ", fitted)" : ", unfitted)");
  }
};

inline constexpr char kRandomForestClassifierName[] = "RandomForestClassifier";
inline constexpr char kExtraTreesClassifierName[] = "ExtraTreesClassifier";

struct RandomForestClassifierClass {
  using Model =
      ForestClassifierModel<quorvel::ml::ensemble::RandomForestClassifierParams,
                            quorvel::ml::ensemble::FittedRandomForestClassifier,
                            &quorvel::ml::ensemble::fit_random_forest_classifier, kRandomForestClassifierName>;
  using Value = RecordValue<Model>;
  static constexpr const char* kName = kRandomForestClassifierName;
  static frame::ClassSpec spec();
};
using PyRandomForestClassifier = frame::Class<RandomForestClassifierClass>;

struct ExtraTreesClassifierClass {
  using Model =
      ForestClassifierModel<quorvel::ml::ensemble::ExtraTreesParams, quorvel::ml::ensemble::FittedExtraTreesClassifier,
                            &quorvel::ml::ensemble::fit_extra_trees_classifier, kExtraTreesClassifierName>;
  using Value = RecordValue<Model>;
  static constexpr const char* kName = kExtraTreesClassifierName;
  static frame::ClassSpec spec();
};
using PyExtraTreesClassifier = frame::Class<ExtraTreesClassifierClass>;

}  // namespace quorvel::python::ml
