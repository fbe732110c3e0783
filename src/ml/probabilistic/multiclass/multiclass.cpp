/*
 * Turns an estimator that learns 0/1 targets into a classifier over several labels, in two ways.
 * Both fits first derive the sorted distinct labels, then train a fresh clone of the estimator for
 * each subproblem and keep the resulting models. One way fits each class against all other rows
 * and compares the outputs; the other fits each pair of classes on their own rows and counts
 * votes. Prediction relies on the order set while fitting, since positions in the label list
 * identify score columns and vote counters.
 */
#include "ml/probabilistic/multiclass/multiclass.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "ml/core/checks.hpp"

namespace quorvel::ml::probabilistic {
namespace {

constexpr double kSame = 1e-10;

// Strict, so labels exactly 1e-10 apart differ, and NaN matches nothing, itself included.
bool same_label(double a, double b) { return std::fabs(a - b) < kSame; }

// Returns the labels in ascending order, which is what makes a tie fall to the lowest class later.
// The sort must come before unique, which removes only adjacent duplicates.
Result<std::vector<double>, MlError> classes_of(MatrixView x, VectorView y) {
  if (x.rows() != y.size()) {
    return Err(MlError::dimension_mismatch(std::to_string(x.rows()) + " samples", std::to_string(y.size()) + " labels"));
  }
  QV_TRY(check_target(y));
  const MlError too_few = MlError::invalid_input("need at least 2 classes for multi-class classification");
  if (y.size() < 2) return Err(too_few);
  std::vector<double> classes(y.size());
  for (std::size_t i = 0; i < y.size(); ++i) classes[i] = y[i];
  std::stable_sort(classes.begin(), classes.end(), nan_last_less);
  classes.erase(std::unique(classes.begin(), classes.end()), classes.end());
  if (classes.size() < 2) return Err(too_few);
  return classes;
}

// The index of the first largest value, from -inf with strict steps.
std::size_t first_largest(const double* values, std::size_t count) {
  std::size_t best = 0;
  double top = -std::numeric_limits<double>::infinity();
  for (std::size_t c = 0; c < count; ++c) {
    if (values[c] > top) {
      top = values[c];
      best = c;
    }
  }
  return best;
}

Result<std::vector<double>, MlError> predict_rows(const DynFittedModel& model, MatrixView x, std::size_t rows) {
  QV_TRY_ASSIGN(std::vector<double> out, model.predict(x));
  // Only a short output is an error; surplus values are accepted and the callers read just the
  // leading rows.
  if (out.size() < rows) {
    return Err(MlError::dimension_mismatch(std::to_string(rows) + " samples", std::to_string(out.size()) + " predictions"));
  }
  return out;
}

Result<double, MlError> accuracy(const std::vector<double>& predicted, VectorView y) {
  std::size_t hits = 0;
  const std::size_t n = std::min(predicted.size(), y.size());
  for (std::size_t i = 0; i < n; ++i) hits += same_label(predicted[i], y[i]) ? 1 : 0;
  return static_cast<double>(hits) / static_cast<double>(y.size());
}

}  // namespace

Result<FittedOneVsRest, MlError> fit_one_vs_rest(const DynEstimator& estimator, MatrixView x, VectorView y) {
  QV_TRY_ASSIGN(std::vector<double> classes, classes_of(x, y));
  QV_TRY(check_dense_size(x.rows(), classes.size()));
  FittedOneVsRest m;
  std::vector<double> target(y.size());
  for (const double c : classes) {
    // The buffer is overwritten in full for each class. With labels {0, 1, 2}, a row labelled 1
    // gets the targets 0, 1, 0 over the three fits.
    for (std::size_t i = 0; i < y.size(); ++i) target[i] = same_label(y[i], c) ? 1.0 : 0.0;
    // Fitting a clone leaves the caller's estimator as it was and starts every subproblem from the
    // same configuration.
    const std::unique_ptr<DynEstimator> copy = estimator.clone_box();
    QV_TRY_ASSIGN(std::unique_ptr<DynFittedModel> model, copy->fit(x, target, FitOptions{}));
    // Pushed in class order, so models[c] answers for classes[c]; predict depends on that match.
    m.models.push_back(std::move(model));
  }
  m.classes = std::move(classes);
  return m;
}

Result<std::vector<double>, MlError> FittedOneVsRest::predict(MatrixView x) const {
  const std::size_t n = x.rows();
  const std::size_t k = classes.size();
  QV_TRY(check_dense_size(n, k));
  Matrix scores(n, k);
  for (std::size_t c = 0; c < k; ++c) {
    QV_TRY_ASSIGN(const std::vector<double> out, predict_rows(*models[c], x, n));
    for (std::size_t i = 0; i < n; ++i) scores(i, c) = out[i];
  }
  std::vector<double> labels(n);
  // Scores are stored row by row, so row i starts at i * k. A row of {0.2, 0.7, 0.7} picks index
  // 1.
  for (std::size_t i = 0; i < n; ++i) labels[i] = classes[first_largest(&scores.values()[i * k], k)];
  return labels;
}

Result<double, MlError> FittedOneVsRest::score(MatrixView x, VectorView y) const {
  QV_TRY_ASSIGN(const std::vector<double> predicted, predict(x));
  return accuracy(predicted, y);
}

Result<FittedOneVsOne, MlError> fit_one_vs_one(const DynEstimator& estimator, MatrixView x, VectorView y) {
  QV_TRY_ASSIGN(std::vector<double> classes, classes_of(x, y));
  const std::size_t k = classes.size();
  QV_TRY(check_dense_size(k, k));
  FittedOneVsOne m;
  // Each unordered pair occurs once: 4 classes give 6 models.
  m.pairs.reserve(k * (k - 1) / 2);
  const std::size_t d = x.cols();
  std::vector<double> rows;
  std::vector<double> target;
  for (std::size_t i = 0; i < k; ++i) {
    for (std::size_t j = i + 1; j < k; ++j) {
      const double a = classes[i];
      const double b = classes[j];
      rows.clear();
      target.clear();
      for (std::size_t s = 0; s < y.size(); ++s) {
        const bool first = same_label(y[s], a);
        // Rows of other classes are left out, so a pair's model never sees them in training,
        // although predict still asks it about every row.
        if (!first && !same_label(y[s], b)) continue;
        for (std::size_t f = 0; f < d; ++f) rows.push_back(x(s, f));
        target.push_back(first ? 1.0 : 0.0);
      }
      // The row count comes from target, which grew by one for every d values appended to rows.
      QV_TRY_ASSIGN(const Matrix sub, Matrix::from_values(target.size(), d, rows));
      const std::unique_ptr<DynEstimator> copy = estimator.clone_box();
      QV_TRY_ASSIGN(std::unique_ptr<DynFittedModel> model, copy->fit(sub, target, FitOptions{}));
      // a is the lower label and was trained as 1.0, so it has to be stored as first_class for the
      // 0.5 test in predict to name the right winner.
      m.pairs.push_back(OneVsOnePair{std::move(model), a, b});
    }
  }
  m.classes = std::move(classes);
  return m;
}

// Calls each pair's model with one row at a time: 1000 rows and 4 classes make 6000 predict calls.
// The first failing call ends the whole prediction with its error.
Result<std::vector<double>, MlError> FittedOneVsOne::predict(MatrixView x) const {
  const std::size_t k = classes.size();
  const std::size_t d = x.cols();
  std::vector<double> labels(x.rows());
  std::vector<double> votes(k);
  Matrix row(1, d);
  for (std::size_t r = 0; r < x.rows(); ++r) {
    // The counters are shared between rows and must be cleared, or earlier rows would go on
    // voting.
    std::fill(votes.begin(), votes.end(), 0.0);
    for (std::size_t f = 0; f < d; ++f) row(0, f) = x(r, f);
    for (const OneVsOnePair& pair : pairs) {
      QV_TRY_ASSIGN(const std::vector<double> out, predict_rows(*pair.model, row, 1));
      const double winner = out[0] >= 0.5 ? pair.first_class : pair.second_class;
      for (std::size_t c = 0; c < k; ++c) {
        if (same_label(classes[c], winner)) {
          votes[c] += 1.0;
          break;
        }
      }
    }
    // With three classes each pair may pick a different winner, one vote each; the strict
    // comparison then keeps classes[0].
    labels[r] = classes[first_largest(votes.data(), k)];
  }
  return labels;
}

Result<double, MlError> FittedOneVsOne::score(MatrixView x, VectorView y) const {
  QV_TRY_ASSIGN(const std::vector<double> predicted, predict(x));
  return accuracy(predicted, y);
}

}  // namespace quorvel::ml::probabilistic
