/*
 * Clusters rows by exchanging messages between them until a stable set of exemplars appears. fit
 * validates its input, builds the similarities s, then alternates between updating r from a and s,
 * and a from r, blending each with its previous value. After every round it reads the exemplars
 * off the two diagonals, and it stops when that set has held long enough or max_iter is reached.
 * Labels and centres come from the final matrices, and predict needs only the stored centres.
 */
#include "ml/cluster/affinity_propagation.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "ml/cluster/frame.hpp"
#include "ml/core/checks.hpp"

namespace quorvel::ml::cluster {
namespace {

std::vector<std::size_t> exemplar_indices(const Matrix& a, const Matrix& r) {
  std::vector<std::size_t> out;
  for (std::size_t k = 0; k < a.rows(); ++k) {
    // Ascending k gives each set one fixed order, so fit can compare two rounds with a plain ==.
    if (a(k, k) + r(k, k) > 0) out.push_back(k);
  }
  return out;
}

// The median of the n (n - 1) off-diagonal similarities: the mean of the
// two middle values of their ascending order.
double median_similarity(const Matrix& s) {
  const std::size_t n = s.rows();
  std::vector<double> values;
  values.reserve(n * (n - 1));
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t k = 0; k < n; ++k) {
      if (i != k) values.push_back(s(i, k));
    }
  }
  const std::size_t upper = values.size() / 2;
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(upper), values.end());
  const double high = values[upper];
  // nth_element leaves nothing larger than high before upper, so the maximum there is the lower
  // middle value. The count n (n - 1) is even, and fit calls this only for n >= 2, so that range
  // is not empty. For n = 3 there are 6 values, and sorted positions 2 and 3 are averaged.
  const double low = *std::max_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(upper));
  return (low + high) / 2;
}

}  // namespace

Result<FittedAffinityPropagation, MlError> AffinityPropagation::fit(const AffinityPropagation& config, MatrixView x) {
  QV_TRY(check_finite(x));
  const double lambda = config.damping;
  // NaN compares false on both sides of the range test below and would pass it, so it has to be
  // rejected first.
  QV_TRY(check_not_nan("damping", lambda));
  if (lambda < 0.5 || lambda >= 1.0) return Err(MlError::invalid_parameter("damping", "must be in [0.5, 1.0)"));
  if (config.max_iter == 0) return Err(MlError::invalid_parameter("max_iter", "must be >= 1"));
  QV_TRY_ASSIGN(const std::size_t max_iter, check_count<std::size_t>("max_iter", config.max_iter, 1));
  QV_TRY_ASSIGN(const std::size_t convergence_iter, cluster_count("convergence_iter", config.convergence_iter));
  if (config.preference) QV_TRY(check_not_nan("preference", *config.preference));

  const std::size_t n = x.rows();
  const std::size_t d = x.cols();
  FittedAffinityPropagation fitted;
  if (n == 0) {
    fitted.cluster_centers = Matrix(0, d);
    return fitted;
  }
  // A single row has no off-diagonal similarity to take a median of, so it becomes its own
  // exemplar directly and n_iter stays 0.
  if (n == 1) {
    fitted.cluster_centers_indices = {0};
    fitted.cluster_centers = Matrix(1, d);
    for (std::size_t f = 0; f < d; ++f) fitted.cluster_centers(0, f) = x(0, f);
    fitted.labels = {0};
    fitted.n_clusters = 1;
    return fitted;
  }
  QV_TRY(check_dense_size(n, n));

  Matrix s(n, n);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t k = i + 1; k < n; ++k) {
      const double v = -squared_distance(x, i, x, k, d);
      s(i, k) = v;
      s(k, i) = v;
    }
  }
  const double preference = config.preference ? *config.preference : median_similarity(s);
  // Written after the median is taken. A higher preference tends to produce more exemplars.
  for (std::size_t k = 0; k < n; ++k) s(k, k) = preference;

  Matrix r(n, n);
  Matrix a(n, n);
  std::vector<double> column_sum(n);
  std::vector<double> self_plus_sum(n);
  std::vector<std::size_t> previous;
  std::size_t unchanged = 0;
  std::uint64_t t = 0;
  const double keep = lambda;
  const double take = 1.0 - lambda;
  while (t < max_iter) {
    ++t;
    // Responsibilities, row by row: max over l != k of A + S is the row's
    // largest value unless k is where it sits, then the second largest.
    // The loops run over whole rows (the one exceptional column fixed
    // after), so they vectorise.
    for (std::size_t i = 0; i < n; ++i) {
      const double* ai = &a(i, 0);
      const double* si = &s(i, 0);
      double first = -std::numeric_limits<double>::infinity();
      double second = -std::numeric_limits<double>::infinity();
      std::size_t at = 0;
      for (std::size_t l = 0; l < n; ++l) {
        const double v = ai[l] + si[l];
        // On a tie the earlier column stays in at and the equal value goes to second, so both
        // maxima agree.
        if (v > first) {
          second = first;
          first = v;
          at = l;
        } else if (v > second) {
          second = v;
        }
      }
      double* ri = &r(i, 0);
      // Saved because the loop overwrites ri[at] using first. With a and r at 0, damping 0.5 and
      // similarities -1, -4, -9, first is -1 and second is -4: columns 1 and 2 get -1.5 and -4,
      // and column 0 is then set to 0.5 * (-1 + 4) = 1.5.
      const double at_old = ri[at];
      for (std::size_t k = 0; k < n; ++k) ri[k] = take * (si[k] - first) + keep * ri[k];
      ri[at] = take * (si[at] - second) + keep * at_old;
    }
    // Availabilities: column sums of the positive responsibilities off the
    // diagonal, summed in row order; R[k][k] + sum_k read beside R, not
    // down its diagonal.
    std::fill(column_sum.begin(), column_sum.end(), 0.0);
    double* sums = column_sum.data();
    for (std::size_t i = 0; i < n; ++i) {
      const double* ri = &r(i, 0);
      for (std::size_t k = 0; k < i; ++k) sums[k] += std::max(ri[k], 0.0);
      for (std::size_t k = i + 1; k < n; ++k) sums[k] += std::max(ri[k], 0.0);
    }
    for (std::size_t k = 0; k < n; ++k) self_plus_sum[k] = r(k, k) + column_sum[k];
    const double* base = self_plus_sum.data();
    for (std::size_t i = 0; i < n; ++i) {
      const double* ri = &r(i, 0);
      double* ai = &a(i, 0);
      const double at_old = ai[i];
      // base[k] includes row i's own positive part, which is taken out again before capping at 0.
      // With r(k, k) = -2 and positive parts 1.5 from row i and 1 from another row, base is 0.5
      // and the new term is -1.
      for (std::size_t k = 0; k < n; ++k) ai[k] = take * std::min(base[k] - std::max(ri[k], 0.0), 0.0) + keep * ai[k];
      // The diagonal takes the plain column sum, with neither r(i, i) nor the cap at 0.
      ai[i] = take * sums[i] + keep * at_old;
    }
    std::vector<std::size_t> current = exemplar_indices(a, r);
    // previous starts empty, so rounds without exemplars count as unchanged too, from the first
    // one on.
    if (current == previous) {
      ++unchanged;
      if (unchanged >= convergence_iter) break;
    } else {
      unchanged = 0;
    }
    previous = std::move(current);
  }
  fitted.n_iter = t;
  fitted.cluster_centers_indices = exemplar_indices(a, r);
  const std::vector<std::size_t>& exemplars = fitted.cluster_centers_indices;
  fitted.n_clusters = exemplars.size();
  // These labels stand if no exemplar emerged; the loop below reads exemplars[0] and needs at
  // least one.
  fitted.labels.assign(n, kNoiseLabel);
  fitted.cluster_centers = Matrix(exemplars.size(), d);
  if (exemplars.empty()) return fitted;
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t best = 0;
    for (std::size_t e = 1; e < exemplars.size(); ++e) {
      // Ties go to the lower exemplar row. The label is a position in the exemplar list, not a row
      // number: exemplars 2 and 7 give labels 0 and 1.
      if (s(i, exemplars[e]) > s(i, exemplars[best])) best = e;
    }
    fitted.labels[i] = static_cast<std::int64_t>(best);
  }
  for (std::size_t e = 0; e < exemplars.size(); ++e) {
    for (std::size_t f = 0; f < d; ++f) fitted.cluster_centers(e, f) = x(exemplars[e], f);
  }
  return fitted;
}

std::vector<double> AffinityPropagation::predict(const FittedAffinityPropagation& fitted, MatrixView x) {
  return predict_nearest_centre(fitted.cluster_centers.view(), x, -1.0);
}

ParamMap AffinityPropagation::get_params() const {
  return ParamWriter()
      .real("damping", damping)
      .count("max_iter", max_iter)
      .count("convergence_iter", convergence_iter)
      .optional_real("preference", preference)
      .take();
}

AffinityPropagation AffinityPropagation::with_params(const ParamMap& params) const {
  // Edits a copy, leaving this object unchanged. The keys must match those of get_params for a
  // round trip, and the range checks wait until fit.
  AffinityPropagation next = *this;
  ParamReader(params)
      .real("damping", next.damping)
      .count("max_iter", next.max_iter)
      .count("convergence_iter", next.convergence_iter)
      .optional_real("preference", next.preference);
  return next;
}

}  // namespace quorvel::ml::cluster
