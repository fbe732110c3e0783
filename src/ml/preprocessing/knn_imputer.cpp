/*
 * Fills missing entries from the nearest rows of a stored training matrix. Fitting only validates
 * the neighbour count and copies the data. Transforming copies the input and hands ranges of rows
 * to pool tasks; for each incomplete row a task measures the training rows, orders the closest and
 * averages their values column by column. The tasks share one read-only filler, and each brings
 * its own scratch buffers.
 */
#include "ml/preprocessing/knn_imputer.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "ml/core/checks.hpp"
#include "ml/core/pool.hpp"
#include "ml/preprocessing/dyn_forms.hpp"

namespace quorvel::ml::preprocessing {
namespace {

struct Candidate {
  double distance;
  std::size_t row;
};

// Ascending distance, then training order: what a stable sort by distance
// gives, so a partial sort of the first u is enough.
bool nearer(const Candidate& a, const Candidate& b) noexcept {
  return a.distance < b.distance || (a.distance == b.distance && a.row < b.row);
}

// What one pool task keeps between its rows.
struct RowScratch {
  std::vector<double> query;          // the input row, before any filling
  std::vector<unsigned char> absent;  // its missing coordinates
  std::vector<Candidate> candidates;
};

// Holds references to the fitted training matrix and to the output, so both must outlive it. Calls
// to fill may run at the same time if each has its own scratch and a different row.
class RowFiller {
 public:
  RowFiller(const FittedKNNImputer& fitted, MatrixView x, Matrix& out)
      : train_(fitted.training()),
        k_(fitted.n_neighbors()),
        marker_(fitted.missing_marker()),
        weighting_(fitted.weighting()),
        x_(x),
        out_(out) {}

  void fill(std::size_t i, RowScratch& s) const {
    const std::size_t n = x_.cols();
    s.query.resize(n);
    s.absent.resize(n);
    bool any = false;
    for (std::size_t j = 0; j < n; ++j) {
      s.query[j] = x_(i, j);
      s.absent[j] = is_missing(s.query[j], marker_) ? 1 : 0;
      any = any || s.absent[j];
    }
    if (!any) return;
    collect_candidates(s);
    const std::size_t u = std::min(k_, s.candidates.size());
    // Without a usable training row the entries keep the value copied from the input.
    if (u == 0) return;
    std::partial_sort(s.candidates.begin(), s.candidates.begin() + static_cast<std::ptrdiff_t>(u), s.candidates.end(),
                      nearer);
    for (std::size_t j = 0; j < n; ++j) {
      if (!s.absent[j]) continue;
      // Negative zero is the neutral start for a sum: -0.0 + -0.0 stays -0.0, while a start of 0.0
      // would lose the sign.
      double weighted = -0.0, total = -0.0;
      bool qualified = false;
      for (std::size_t c = 0; c < u; ++c) {
        const Candidate& cand = s.candidates[c];
        const double t = train_(cand.row, j);
        // A neighbour lacking this column is passed over without a substitute, so columns of one
        // row can average different numbers of values.
        if (is_missing(t, marker_)) continue;
        const double w = weight(cand.distance);
        weighted += w * t;
        total += w;
        qualified = true;
      }
      // With inverse weights, values 10 and 20 at distances 1 and 3 weigh 1 and 1/3, giving 12.5.
      // The flag avoids dividing zero by zero when no neighbour has the column.
      if (qualified) out_(i, j) = weighted / total;
    }
  }

 private:
  // Steps through the training data with the input's column count, which transform has already
  // checked to be the same.
  void collect_candidates(RowScratch& s) const {
    const std::size_t n = x_.cols();
    const double features = static_cast<double>(n);
    s.candidates.clear();
    const double* data = train_.values().data();
    for (std::size_t t = 0; t < train_.rows(); ++t) {
      const double* row = data + t * n;
      double sum = 0.0;
      std::size_t shared = 0;
      for (std::size_t c = 0; c < n; ++c) {
        if (s.absent[c] || is_missing(row[c], marker_)) continue;
        const double d = s.query[c] - row[c];
        sum += d * d;
        ++shared;
      }
      if (shared == 0) continue;
      // Scaling by features / shared keeps rows with few common coordinates comparable: 2 of 4
      // shared with a squared sum of 8 gives sqrt(2 * 8) = 4.
      const double distance = std::sqrt(features / static_cast<double>(shared) * sum);
      // A NaN distance would also break the strict ordering that the partial sort relies on.
      if (!std::isfinite(distance)) continue;
      s.candidates.push_back({distance, t});
    }
  }

  double weight(double d) const noexcept {
    if (weighting_ == KnnWeighting::Uniform) return 1.0;
    // An exact match gets a large finite weight, since an infinite one would make the quotient
    // NaN.
    return d > 0.0 ? 1.0 / d : 1e15;
  }

  const Matrix& train_;
  std::size_t k_;
  double marker_;
  KnnWeighting weighting_;
  MatrixView x_;
  Matrix& out_;
};

}  // namespace

Result<FittedKNNImputer, MlError> KNNImputer::fit(MatrixView x) const {
  QV_TRY_ASSIGN(const std::size_t k, check_count<std::size_t>("n_neighbors", params_.n_neighbors, 1));
  if (k > x.rows()) {
    return Err(MlError::invalid_parameter("n_neighbors", "must be <= n_samples (" + std::to_string(x.rows()) +
                                                             "), got " + std::to_string(k)));
  }
  return FittedKNNImputer(x.to_matrix(), k, params_.missing_marker, params_.weighting);
}

// Each row also meets its own copy in the training data. At distance 0 that copy can take one of
// the neighbour places, yet it lacks the very columns being filled.
Result<FitTransformed<FittedKNNImputer>, MlError> KNNImputer::fit_transform(MatrixView x) const {
  QV_TRY_ASSIGN(FittedKNNImputer fitted, fit(x));
  QV_TRY_ASSIGN(Matrix out, fitted.transform(x));
  return FitTransformed<FittedKNNImputer>{std::move(fitted), std::move(out)};
}

Result<Matrix, MlError> FittedKNNImputer::transform(MatrixView x) const {
  QV_TRY(detail::check_features(n_features(), x.cols()));
  Matrix out = x.to_matrix();
  if (out.size() == 0) return out;
  const RowFiller filler(*this, x, out);
  // Each row writes only its own entries, so the split does not change a bit.
  for_each_range(out.rows(), 16, [&](std::size_t lo, std::size_t hi) {
    RowScratch scratch;
    for (std::size_t i = lo; i != hi; ++i) filler.fill(i, scratch);
  });
  return out;
}

QV_ML_DEFINE_SLOTS(KNNImputer, FittedKNNImputer, detail::Names::Kept)

}  // namespace quorvel::ml::preprocessing
