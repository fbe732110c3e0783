// GridSearchCV and RandomizedSearchCV of quorvel.ml: the engine's searches
// (ml/model_selection/search.hpp) over a copy of an estimator object.
//
//   GridSearchCV(estimator, param_grid, scoring="r2", cv=5)
//   RandomizedSearchCV(estimator, param_distributions, n_iter=10,
//                      scoring="r2", cv=5, random_state=None)
//     The candidate dict must be a dict (the conversion TypeError for its
//     parameter); the settings are converted next, then extract_estimator
//     copies the estimator (its TypeError unchanged), then
//     param_grid_from_py (engine/param_grid.hpp) reads the dict. The scorer
//     name is checked by the first fit.
//   fit(x, y)      None. The folds are KFold(cv), unshuffled; the best
//                  candidate is refitted on all rows. Candidates run on the
//                  shared pool with the interpreter lock released, since a
//                  registered Python estimator takes it on a worker; each
//                  candidate fits clones of its own. A failure is
//                  RuntimeError with the engine's text ("invalid input:
//                  unknown scorer: 'x'", "invalid input: param_grid is
//                  empty", "invalid input: param_distributions produced no
//                  samples") and keeps the previous result. Any number of
//                  fits.
//   predict(x)     the refitted best model's predictions; before a fit
//                  "<Class> is not fitted yet -- call fit() first".
//   best_params_   dict, names ascending; best_score_ float; cv_results_
//                  (grid only): [{"params", "mean_test_score",
//                  "std_test_score", "rank"}] in candidate order. Before a
//                  fit: "GridSearchCV is not fitted yet" / "Not fitted yet".
//   __repr__       "GridSearchCV(scoring='r2', cv=5, unfitted)",
//                  "RandomizedSearchCV(n_iter=10, scoring='r2', cv=5, fitted)".
//
// Thread safety: as the frame; the state mutex is held by predict, the
// getters and __repr__, and by fit only to store its result.
#pragma once

#include <Python.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "frame/binding_helpers.hpp"
#include "frame/frame.hpp"
#include "ml/model_selection/search.hpp"

namespace quorvel::python::ml {

struct SearchInner {
  StateMutex mutex;
  std::optional<quorvel::ml::model_selection::SearchResult> result;
};

struct SearchValue {
  std::string scoring;
  std::shared_ptr<const quorvel::ml::DynEstimator> estimator;
  quorvel::ml::model_selection::ParamGrid grid;
  std::uint64_t cv = 5;
  std::uint64_t n_iter = 10;                 // the randomized search only
  std::optional<std::uint64_t> random_state;  // the randomized search only
  std::unique_ptr<SearchInner> inner;
};

struct GridSearchCVClass {
  static constexpr const char* kName = "GridSearchCV";
  using Value = SearchValue;
  static frame::ClassSpec spec();
};
using PyGridSearchCV = frame::Class<GridSearchCVClass>;

struct RandomizedSearchCVClass {
  static constexpr const char* kName = "RandomizedSearchCV";
  using Value = SearchValue;
  static frame::ClassSpec spec();
};
using PyRandomizedSearchCV = frame::Class<RandomizedSearchCVClass>;

}  // namespace quorvel::python::ml
