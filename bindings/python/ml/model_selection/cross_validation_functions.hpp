// The module functions train_test_split and cross_val_score.
//
//   train_test_split(x, y, test_size=0.2, random_state=None, shuffle=True)
//     x a 2-D and y a 1-D float64 array, test_size through float(),
//     random_state None or an unsigned 64-bit seed, shuffle a bool,
//     converted in that order. Returns (X_train, X_test, y_train, y_test),
//     new arrays; the last round(test_size * n) rows of the (shuffled)
//     order, within 1 .. n - 1, are the test part. RuntimeError: "invalid
//     parameter `test_size`: must be in (0, 1), got <shortest float>",
//     "dimension mismatch: expected <n> samples in X, got <m> samples in
//     y", "invalid input: X has 0 samples".
//
//   cross_val_score(estimator, x, y, cv=5, scoring="accuracy")
//     x, y, cv (an unsigned 64-bit int) and scoring (a str) are converted
//     first; then the estimator's class is found by the class checks of
//     cross_validation_rows() (37 supervised classes; anything else:
//     TypeError "cross_val_score requires a supervised estimator with
//     Mutex<SupervisedState> inner field"). The object is borrowed shared
//     and its state mutex held for the whole run; its configured estimator
//     is used in place, and neither it nor the fitted model changes. The
//     folds are KFold(cv, shuffle, seed 0), so the same data and cv give
//     the same folds on every call; they are fitted and scored on the ML
//     pool with the interpreter lock released. Before any fold is fitted:
//     the length check, the scorer name ("invalid input: unknown scorer:
//     '<name>'"), then the fold builder ("n_splits must be >= 2, got <cv>",
//     "n_splits (<cv>) > n_samples (<n>)"), all RuntimeError; a failing
//     fold: RuntimeError with the first failing fold's text. Scores of
//     "neg_" scorers are negated. Returns a new 1-D float64 array.
//
// Thread safety: both need the interpreter lock (given up while the folds
// run); other threads may cross-validate other estimators meanwhile.
#pragma once

#include <Python.h>

#include <span>
#include <string_view>

namespace quorvel::python::ml {

// The method-table entry of `name` ("train_test_split" or
// "cross_val_score"), or nullptr.
PyMethodDef* cross_validation_function(std::string_view name);

// One accepted class of cross_val_score: its name and its class check.
struct CrossValidationRow {
  const char* name;
  bool (*check)(PyObject* obj);
};

// The classes cross_val_score accepts, in the order it tests them.
std::span<const CrossValidationRow> cross_validation_rows();

}  // namespace quorvel::python::ml
