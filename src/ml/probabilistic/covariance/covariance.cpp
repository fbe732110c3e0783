/*
 * Estimates a covariance matrix, its centre and its inverse from the rows of a matrix, in four
 * ways: plain, shrunk towards a scaled identity, from the most concentrated subset of rows, and
 * with an L1 penalty on the inverse. Each fit checks its input first, then builds a scatter matrix
 * and refines it. The plain estimate also supplies the starting point of the penalised one, while
 * the subset method has its own helpers that work on lists of row indices. Large passes run over
 * fixed blocks of rows.
 */
#include "ml/probabilistic/covariance/covariance.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <string>

#include "ml/core/checks.hpp"
#include "ml/core/pool.hpp"
#include "ml/core/rng.hpp"
#include "ml/linalg/blas.hpp"
#include "ml/linalg/determinant.hpp"
#include "ml/linalg/solvers.hpp"

namespace quorvel::ml::probabilistic {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
// Added to each diagonal entry of a subset's covariance, so that a subset lying in a
// lower-dimensional plane still has a non-zero determinant to compare.
constexpr double kRidge = 1e-10;

// The covariance divides by n - 1, so one row would leave nothing to estimate a spread from.
Result<void, MlError> check_samples(MatrixView x, const char* name) {
  if (x.rows() < 2) return Err(MlError::invalid_input(std::string(name) + " requires at least 2 samples"));
  return {};
}

double trace(const Matrix& s) {
  double t = 0.0;
  for (std::size_t j = 0; j < s.rows(); ++j) t += s(j, j);
  return t;
}

// Mean and covariance (about `centre`, or the subset's own mean) of the rows
// in `subset`, divisor b - 1 when b > 1, the ridge on the diagonal.
Matrix subset_covariance(MatrixView x, const std::vector<std::size_t>& subset, const std::vector<double>& centre) {
  // The deviations are taken from the caller's centre, which need not be the subset's mean:
  // fit_min_cov_det passes zeros when the data is assumed centred. A single row is left undivided.
  const std::size_t p = x.cols();
  Matrix d(subset.size(), p);
  for (std::size_t r = 0; r < subset.size(); ++r) {
    for (std::size_t j = 0; j < p; ++j) d(r, j) = x(subset[r], j) - centre[j];
  }
  Matrix c = linalg::blas::gram(d);
  if (subset.size() > 1) {
    for (double& v : c.values()) v /= static_cast<double>(subset.size() - 1);
  }
  for (std::size_t j = 0; j < p; ++j) c(j, j) += kRidge;
  return c;
}

std::vector<double> subset_mean(MatrixView x, const std::vector<std::size_t>& subset) {
  std::vector<double> m(x.cols(), 0.0);
  for (std::size_t i : subset) {
    for (std::size_t j = 0; j < x.cols(); ++j) m[j] += x(i, j);
  }
  for (double& v : m) v /= static_cast<double>(subset.size());
  return m;
}

}  // namespace

namespace {

// Rows per pool task of the element-wise passes over X.
constexpr std::size_t kRowsPerTask = 2048;

// Rows [i0, i0 + rows) of X less `location`, into a row-major block.
void centre_into(MatrixView x, const std::vector<double>& location, std::size_t i0, std::size_t rows,
                 std::span<double> block) {
  const std::size_t p = x.cols();
  // Plain pointer steps are valid when neighbouring columns are adjacent in memory. With fewer
  // than two columns the column stride is never used, so its value does not matter.
  const bool unit_columns = p < 2 || x.col_stride() == 1;
  for (std::size_t r = 0; r < rows; ++r) {
    double* into = block.data() + r * p;
    if (unit_columns) {
      const double* row = x.data() + static_cast<std::ptrdiff_t>(i0 + r) * x.row_stride();
      for (std::size_t j = 0; j < p; ++j) into[j] = row[j] - location[j];
    } else {
      for (std::size_t j = 0; j < p; ++j) into[j] = x(i0 + r, j) - location[j];
    }
  }
}

// Column means: each fixed block of rows summed in row order on the pool,
// the blocks' sums then added in block order, so the means do not follow
// the thread count.
std::vector<double> column_means(MatrixView x) {
  const std::size_t n = x.rows();
  const std::size_t p = x.cols();
  // Rounds up: 5000 rows give (5000 + 2047) / 2048 = 3 blocks, the last holding 904 rows. Each
  // task writes only its own p slots of sums, so no locking is needed.
  const std::size_t blocks = (n + kRowsPerTask - 1) / kRowsPerTask;
  std::vector<double> sums(blocks * p, 0.0);
  for_each_index(blocks, [&](std::size_t b) {
    double* sum = sums.data() + b * p;
    const std::size_t end = std::min(n, (b + 1) * kRowsPerTask);
    const bool unit_columns = p < 2 || x.col_stride() == 1;
    for (std::size_t i = b * kRowsPerTask; i < end; ++i) {
      if (unit_columns) {
        const double* row = x.data() + static_cast<std::ptrdiff_t>(i) * x.row_stride();
        for (std::size_t j = 0; j < p; ++j) sum[j] += row[j];
      } else {
        for (std::size_t j = 0; j < p; ++j) sum[j] += x(i, j);
      }
    }
  });
  std::vector<double> location(p, 0.0);
  for (std::size_t b = 0; b < blocks; ++b) {
    for (std::size_t j = 0; j < p; ++j) location[j] += sums[b * p + j];
  }
  for (double& v : location) v /= static_cast<double>(n);
  return location;
}

// Divides a scatter sum of n rows by n - 1 (n > 1).
void to_covariance(Matrix& s, std::size_t n) {
  if (n > 1) {
    for (double& v : s.values()) v /= static_cast<double>(n - 1);
  }
}

}  // namespace

std::pair<Matrix, std::vector<double>> empirical_covariance(MatrixView x, bool assume_centered) {
  // Assuming centred data only replaces the means with zeros; the divisor stays n - 1.
  std::vector<double> location = assume_centered ? std::vector<double>(x.cols(), 0.0) : column_means(x);
  // The centred rows exist a block at a time, each multiplied while in cache.
  Matrix s = std::move(linalg::blas::grams_of_blocks(x.rows(), x.cols(), 1,
                                                     [&](std::size_t, std::size_t i0, std::size_t rows,
                                                         std::span<double> block) {
                                                       centre_into(x, location, i0, rows, block);
                                                     })
                           .front());
  to_covariance(s, x.rows());
  return {std::move(s), std::move(location)};
}

std::vector<double> mahalanobis_distances(MatrixView x, const std::vector<double>& centre, const Matrix& precision) {
  std::vector<double> out = linalg::blas::quadratic_forms(x, precision, centre);
  // Rounding can push a quadratic form that should be zero slightly below it, so non-positive
  // values become 0 rather than the NaN that sqrt would give.
  for (double& s : out) s = s > 0.0 ? std::sqrt(s) : 0.0;
  return out;
}

ParamMap LedoitWolfParams::get_params() const {
  return ParamWriter().flag("assume_centered", assume_centered).count("block_size", block_size).take();
}

ParamMap GraphicalLassoParams::get_params() const {
  return ParamWriter()
      .real("alpha", alpha)
      .flag("assume_centered", assume_centered)
      .count("max_iter", max_iter)
      .real("tol", tol)
      .take();
}

Result<FittedEmpiricalCovariance, MlError> fit_empirical_covariance(const EmpiricalCovarianceParams& params,
                                                                    MatrixView x) {
  QV_TRY(check_finite(x));
  QV_TRY(check_samples(x, "EmpiricalCovariance"));
  QV_TRY(check_dense_size(x.cols(), x.cols()));
  auto [s, location] = empirical_covariance(x, params.assume_centered);
  // The pseudo-inverse also exists for a singular matrix, as arises with a constant column or with
  // fewer rows than columns.
  QV_TRY_ASSIGN(Matrix precision, linalg::pinv(s));
  return FittedEmpiricalCovariance{std::move(s), std::move(location), std::move(precision), x.cols()};
}

// Blends the sample covariance S with mu * I, where mu is its mean variance. The weight is the
// estimated sampling noise of S (beta) over its squared distance from that target (delta), so
// noisy data is shrunk more.
Result<FittedLedoitWolf, MlError> fit_ledoit_wolf(const LedoitWolfParams& params, MatrixView x) {
  QV_TRY(check_finite(x));
  QV_TRY(check_samples(x, "LedoitWolf"));
  const std::size_t n = x.rows();
  const std::size_t p = x.cols();
  QV_TRY(check_dense_size(p, p));
  std::vector<double> location = params.assume_centered ? std::vector<double>(p, 0.0) : column_means(x);
  // Each block of centred rows serves both products while in cache: the
  // covariance first, then, squared in place, the fourth moments.
  std::vector<Matrix> grams = linalg::blas::grams_of_blocks(
      n, p, 2, [&](std::size_t pass, std::size_t i0, std::size_t rows, std::span<double> block) {
        // The second pass squares what the first left in the block, so both the order of the
        // passes and the block's contents between them matter.
        if (pass == 0) {
          centre_into(x, location, i0, rows, block);
        } else {
          for (double& v : block) v *= v;
        }
      });
  Matrix s = std::move(grams[0]);
  to_covariance(s, n);
  const Matrix& fourth = grams[1];
  const double pf = static_cast<double>(p);
  const double nf = static_cast<double>(n);
  const double mu = trace(s) / pf;
  double delta = 0.0;
  for (std::size_t a = 0; a < p; ++a) {
    for (std::size_t b = 0; b < p; ++b) {
      const double v = s(a, b) - (a == b ? mu : 0.0);
      delta += v * v;
    }
  }
  delta /= pf;
  // sum over rows and pairs of (d_k d_l - s_kl)^2, expanded: the Gram of the
  // squared deviations, less 2 s_kl sum_r d_k d_l = 2 (n - 1) s_kl^2, plus
  // n s_kl^2.
  double beta = 0.0;
  double s_squared = 0.0;
  for (std::size_t e = 0; e < fourth.size(); ++e) {
    beta += fourth.values()[e];
    s_squared += s.values()[e] * s.values()[e];
  }
  // The two terms combine as -2(n - 1) + n = -(n - 2), so with two rows nothing is subtracted.
  beta -= (nf - 2.0) * s_squared;
  beta /= nf * nf * pf;
  double shrinkage = 1.0;
  // A delta of practically zero means S already equals the target, and the division is skipped.
  // One feature with variance 4 has mu = 4 and delta = 0; the weight 1 then clears S and puts 4
  // back.
  if (!(std::abs(delta) < 1e-300)) {
    shrinkage = beta / delta;
    if (shrinkage < 0.0) shrinkage = 0.0;
    if (shrinkage > 1.0) shrinkage = 1.0;
  }
  // Has to be taken before the next line scales S. The trace is then preserved: (1 - w) of it
  // stays in S and w of it returns through the diagonal.
  const double target = trace(s) / pf * shrinkage;
  for (double& v : s.values()) v *= (1.0 - shrinkage);
  for (std::size_t j = 0; j < p; ++j) s(j, j) += target;
  QV_TRY_ASSIGN(Matrix precision, linalg::pinv(s));
  return FittedLedoitWolf{std::move(s), std::move(location), std::move(precision), shrinkage, p};
}

// Searches for the h rows whose covariance has the smallest determinant. Each random start is
// refined by repeatedly fitting a centre and covariance and keeping the h nearest rows, and the
// best result over all starts is kept.
Result<FittedMinCovDet, MlError> fit_min_cov_det(const MinCovDetParams& params, MatrixView x) {
  QV_TRY(check_finite(x));
  const std::size_t n = x.rows();
  const std::size_t p = x.cols();
  if (n < p + 1) {
    return Err(MlError::invalid_input("MinCovDet requires n_samples (" + std::to_string(n) + ") >= n_features + 1 (" +
                                      std::to_string(p + 1) + ")"));
  }
  std::size_t k;
  if (params.support_fraction) {
    const double s = *params.support_fraction;
    // Written as a negated range test so that NaN is refused too.
    if (!(s >= 0.5 && s <= 1.0)) return Err(MlError::invalid_parameter("support_fraction", "must be in [0.5, 1.0]"));
    k = static_cast<std::size_t>(std::ceil(s * static_cast<double>(n)));
  } else {
    k = (n + p + 1) / 2;
  }
  // Keeps h between p + 1 and n. With 10 rows, 2 features and no fraction given, k = 13 / 2 = 6
  // and h = 6; a fraction of 0.75 gives ceil(7.5) = 8.
  const std::size_t h = std::min(n, std::max(k, p + 1));
  QV_TRY(check_dense_size(p, p));
  MlRng rng = make_rng(params.random_state);
  const std::size_t trials = std::min<std::size_t>(n, 10);
  // The first h rows stand in if no trial yields a determinant below infinity, so the final
  // estimate has a subset to work from in that case as well.
  std::vector<std::size_t> best(h);
  std::iota(best.begin(), best.end(), 0);
  double best_det = kInf;
  std::vector<std::size_t> order(n);
  for (std::size_t trial = 0; trial < trials; ++trial) {
    // Trials start from only p + 1 rows, fewer than h in general, which makes a start free of
    // outliers more likely. The first completed step grows the subset to h.
    std::vector<std::size_t> subset = shuffled_indices(rng, n, p + 1);
    for (int step = 0; step < 30; ++step) {
      const std::vector<double> m = subset_mean(x, subset);
      auto precision = linalg::pinv(subset_covariance(x, subset, m));
      if (!precision.ok()) break;
      const std::vector<double> dist = mahalanobis_distances(x, m, *precision);
      std::iota(order.begin(), order.end(), 0);
      // A stable sort over freshly reset indices breaks equal distances by row number, which makes
      // the chosen subset repeatable.
      std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return dist[a] < dist[b]; });
      std::vector<std::size_t> next(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(h));
      // The comparison includes order, nearest row first, so the same rows in another order count
      // as a change. The limit of 30 steps ends the loop in any case.
      if (next == subset) break;
      subset = std::move(next);
    }
    const auto det = linalg::det(subset_covariance(x, subset, subset_mean(x, subset)));
    const double value = det.ok() ? *det : kInf;
    // A failed determinant was mapped to infinity and can never win. Among equal determinants the
    // earliest trial stays.
    if (value < best_det) {
      best_det = value;
      best = subset;
    }
  }
  FittedMinCovDet fitted;
  // The search always centres on the subset's own mean; the assumption of zero means applies only
  // to the reported location and the covariance computed about it.
  fitted.location = params.assume_centered ? std::vector<double>(p, 0.0) : subset_mean(x, best);
  fitted.covariance = subset_covariance(x, best, fitted.location);
  QV_TRY_ASSIGN(fitted.precision, linalg::pinv(fitted.covariance));
  fitted.support.assign(n, false);
  for (std::size_t i : best) fitted.support[i] = true;
  fitted.n_features = p;
  return fitted;
}

// Block coordinate descent on the working covariance W: for each column in turn it solves a lasso
// regression on the other columns, then updates that column of W and of the inverse theta. Passes
// repeat until W settles or the limit is reached.
Result<FittedGraphicalLasso, MlError> fit_graphical_lasso(const GraphicalLassoParams& params, MatrixView x) {
  QV_TRY(check_finite(x));
  QV_TRY(check_samples(x, "GraphicalLasso"));
  QV_TRY(check_not_nan("alpha", params.alpha));
  if (params.alpha < 0.0) return Err(MlError::invalid_parameter("alpha", "must be >= 0"));
  QV_TRY(check_not_nan("tol", params.tol));
  QV_TRY_ASSIGN(const std::size_t max_iter, check_count<std::size_t>("max_iter", params.max_iter, 0));
  const std::size_t p = x.cols();
  QV_TRY(check_dense_size(p, p));
  auto [s, location] = empirical_covariance(x, params.assume_centered);
  FittedGraphicalLasso fitted;
  fitted.location = std::move(location);
  fitted.n_features = p;
  const double alpha = params.alpha;
  // With practically no penalty the answer is the plain covariance and its pseudo-inverse, so the
  // iteration is skipped and n_iter keeps its initial value.
  if (std::abs(alpha) < 1e-15) {
    QV_TRY_ASSIGN(fitted.precision, linalg::pinv(s));
    fitted.covariance = std::move(s);
    return fitted;
  }
  Matrix w = s;
  // The diagonal of W is fixed here for good, as the loops below write only off-diagonal entries.
  for (std::size_t j = 0; j < p; ++j) w(j, j) += alpha;
  Matrix theta(p, p);
  for (std::size_t j = 0; j < p; ++j) theta(j, j) = 1.0;
  // The same limit bounds the outer passes and the inner sweeps. At zero neither runs, and the
  // results are S with alpha on its diagonal and an identity theta.
  const std::size_t limit = std::min<std::size_t>(max_iter, 100000);
  const std::size_t q = p == 0 ? 0 : p - 1;
  std::vector<std::size_t> others(q);
  Matrix w11(q, q);
  std::vector<double> s12(q), beta(q), w12(q);
  std::size_t n_iter = limit;
  for (std::size_t t = 1; t <= limit; ++t) {
    const Matrix w_old = w;
    for (std::size_t j = 0; j < p; ++j) {
      // Lists the indices other than j in ascending order: for p = 4 and j = 1 it is {0, 2, 3}.
      for (std::size_t i = 0, o = 0; i < p; ++i) {
        if (i != j) others[o++] = i;
      }
      for (std::size_t a = 0; a < q; ++a) {
        // W11 must be copied afresh for every column, since the previous column's update changed
        // W. The target s12 comes from the unmodified S.
        for (std::size_t b = 0; b < q; ++b) w11(a, b) = w(others[a], others[b]);
        s12[a] = s(others[a], j);
      }
      std::fill(beta.begin(), beta.end(), 0.0);
      for (std::size_t sweep = 0; sweep < limit; ++sweep) {
        double e = 0.0;
        for (std::size_t k = 0; k < q; ++k) {
          // The partial residual leaves out coordinate k and uses the values already updated in
          // this sweep, so later coordinates see earlier changes at once.
          double r = s12[k];
          for (std::size_t l = 0; l < q; ++l) {
            if (l != k) r -= w11(k, l) * beta[l];
          }
          // Soft thresholding creates the exact zeros in the inverse. With alpha = 0.1, r = 0.25
          // becomes 0.15, r = -0.25 becomes -0.15 and r = -0.05 becomes 0.
          const double soft = r > alpha ? r - alpha : (r < -alpha ? r + alpha : 0.0);
          const double updated = soft / w11(k, k);
          e = std::max(e, std::abs(updated - beta[k]));
          beta[k] = updated;
        }
        // The comparison is strict, so a tol of zero uses up every sweep, and likewise every outer
        // pass.
        if (e < params.tol) break;
      }
      // Forms w12 = W11 * beta and, in the same loop, the scalar beta' * W11 * beta needed for the
      // pivot below.
      double wb = 0.0;
      for (std::size_t a = 0; a < q; ++a) {
        double v = 0.0;
        for (std::size_t b = 0; b < q; ++b) v += w11(a, b) * beta[b];
        w12[a] = v;
        wb += v * beta[a];
      }
      for (std::size_t k = 0; k < q; ++k) {
        w(others[k], j) = w12[k];
        w(j, others[k]) = w12[k];
      }
      // The block inverse formula gives theta_jj = 1 / (w_jj - wb) and the rest of the column as
      // -beta * theta_jj, so a zero in beta is a zero in theta. A pivot of at most 1e-15 in size
      // is replaced by the large constant to avoid dividing by zero.
      const double d = w(j, j) - wb;
      const double th = std::abs(d) > 1e-15 ? 1.0 / d : 1e15;
      for (std::size_t k = 0; k < q; ++k) {
        theta(others[k], j) = -beta[k] * th;
        theta(j, others[k]) = -beta[k] * th;
      }
      theta(j, j) = th;
    }
    // Convergence is judged by the largest absolute change of any entry of W over a full pass. If
    // it is never small enough, n_iter stays at the limit and the last iterate is still returned
    // without an error.
    double delta = 0.0;
    for (std::size_t i = 0; i < w.values().size(); ++i) delta = std::max(delta, std::abs(w.values()[i] - w_old.values()[i]));
    if (delta < params.tol) {
      n_iter = t;
      break;
    }
  }
  fitted.covariance = std::move(w);
  fitted.precision = std::move(theta);
  fitted.n_iter = limit == 0 ? 0 : n_iter;
  return fitted;
}

}  // namespace quorvel::ml::probabilistic
