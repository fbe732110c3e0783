// IsolationForest, the unsupervised outlier detector, over the fitted-
// record frame's layout (fitted_record_frame.hpp) with its own method set:
//
//   __new__            (n_estimators=100, contamination=0.1,
//                      max_samples=None, random_state=None): counts, a
//                      float (int accepted, None refused), None or a count,
//                      None or an unsigned 64-bit seed; no range is checked
//                      here (the engine's fit checks n_estimators >= 1 and
//                      a set max_samples >= 2)
//   fit(x)             trains outside the state mutex, on the ML pool with
//                      the interpreter lock released once x is large, and
//                      swaps the forest in under it; None
//   predict(x)         -1.0 (score <= the fitted offset) / 1.0, under the mutex
//   score_samples(x)   -2^(-mean path / c(psi)), under the mutex
//   decision_function  the same scores (no offset subtracted)
//   fit_predict(x)     fit then predict on a new forest, stored only when
//                      both succeed
//   get_params()       {"contamination", "n_estimators"}, without the mutex
//   __repr__           "IsolationForest(n_estimators=<n>, contamination=
//                      <shortest positional float>, fitted|unfitted)"
//
// Errors: x not a 2-D float64 array: TypeError naming x; before a fit:
// RuntimeError "IsolationForest is not fitted yet -- call fit() first"; an
// engine error ("invalid input: X has 0 samples", a check_finite text, the
// column-count mismatch): RuntimeError with its display text, the stored
// forest unchanged; a poisoned mutex: RuntimeError "internal state
// corrupted (lock poisoned)". There is no score and no y.
//
// Thread safety: every function needs the interpreter lock.
#pragma once

#include <Python.h>

#include <string>

#include "frame/frame.hpp"
#include "ml/ensemble/estimators.hpp"
#include "ml/supervised/fitted_record_frame.hpp"

namespace quorvel::python::ml {

struct IsolationForestModel {
  using Config = quorvel::ml::ensemble::IsolationForestParams;
  using Fitted = quorvel::ml::ensemble::FittedIsolationForest;
  static constexpr const char* kName = "IsolationForest";
  static quorvel::ml::ParamMap params(const Config& c) { return quorvel::ml::ensemble::get_params(c); }
  static std::string repr(const Config& c, bool fitted) {
    return "IsolationForest(n_estimators=" + std::to_string(c.n_estimators) +
           ", contamination=" + repr_float(c.contamination) + (fitted ? ", fitted)" : ", unfitted)");
  }
};

struct IsolationForestClass {
  using Model = IsolationForestModel;
  using Value = RecordValue<Model>;
  static constexpr const char* kName = "IsolationForest";
  static frame::ClassSpec spec();
};

}  // namespace quorvel::python::ml
