/*
 * Fits a Gaussian mixture by expectation-maximisation and scores rows against it. Whole-matrix
 * scoring takes one path: a Scorer prepares the per-component constants, log_prob_into fills an n
 * x K matrix of weighted log densities, and that matrix is folded into responsibilities or into
 * row log-likelihoods. fit_run alternates this path with the parameter updates, while
 * fit_gaussian_mixture validates the input, computes the starting variances shared by the runs,
 * and keeps the best run. The runs draw in turn from one generator, so their order is part of the
 * result.
 */
#include "ml/probabilistic/mixture/gaussian_mixture.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "ml/core/checks.hpp"
#include "ml/core/pool.hpp"
#include "ml/core/rng.hpp"
#include "ml/linalg/blas.hpp"
#include "ml/linalg/determinant.hpp"
#include "ml/linalg/solvers.hpp"

namespace quorvel::ml::probabilistic {
namespace {

constexpr double kLn2Pi = 1.8378770664093453;
// Put under variances and weights before a log or a division. A zero variance would otherwise
// divide by zero, and a zero weight would give a log of minus infinity.
constexpr double kFloor = 1e-300;
// Compared with a component's responsibilities summed over the rows, not with its share of n.
constexpr double kEmptyMass = 1e-15;
constexpr double kNegInf = -std::numeric_limits<double>::infinity();

// The part of a Full or Tied density that depends only on the covariance.
struct Quadratic {
  Matrix precision;
  double log_det = 0.0;
};

Quadratic quadratic_of(const Matrix& cov) {
  Quadratic q;
  auto inverse = linalg::pinv(cov);
  if (inverse.ok()) {
    q.precision = std::move(*inverse);
  } else {
    const std::size_t p = cov.rows();
    // Only the diagonal is written here, so this relies on a new Matrix starting out as zeros.
    q.precision = Matrix(p, p);
    for (std::size_t j = 0; j < p; ++j) q.precision(j, j) = 1.0;
  }
  // Taken from the covariance itself, whether or not pinv succeeded, so an identity precision can
  // still be paired with a non-zero log-determinant.
  const auto [sign, log_abs] = linalg::slogdet(cov);
  q.log_det = sign == 1.0 ? log_abs : 0.0;
  return q;
}

// Rows per pool task of the row-wise passes; each row is its own, so the
// split changes no bits.
constexpr std::size_t kRowsPerTask = 1024;

// One pass over X: the per-component constants once, then the rows.
class Scorer {
 public:
  // Everything costly that depends on the covariances is computed here, once. The constants do not
  // follow later changes to the mixture, so a new Scorer is needed after each parameter update.
  explicit Scorer(const MixtureParameters& m) : m_(m), p_(m.n_features()), c_(static_cast<double>(p_) * kLn2Pi) {
    const std::size_t k_count = m.n_components();
    d_.resize(p_);
    switch (m.covariance_type) {
      case CovarianceType::Full:
        quadratics_.reserve(k_count);
        for (std::size_t k = 0; k < k_count; ++k) quadratics_.push_back(quadratic_of(m.full_covs[k]));
        break;
      case CovarianceType::Tied:
        quadratics_.push_back(quadratic_of(m.tied_cov));
        break;
      case CovarianceType::Diag:
      case CovarianceType::Spherical:
        break;
    }
  }

  // Writes the deviations into the member d_, so one Scorer must not run this from two threads at
  // once. The const methods below do not touch d_.
  double log_density(MatrixView x, std::size_t i, std::size_t k) {
    for (std::size_t j = 0; j < p_; ++j) d_[j] = x(i, j) - m_.means(k, j);
    if (m_.covariance_type == CovarianceType::Diag || m_.covariance_type == CovarianceType::Spherical) {
      double s_log = 0.0;
      double s_q = 0.0;
      for (std::size_t j = 0; j < p_; ++j) {
        // With one feature, d = 2 and v = 4: s_q = 1, s_log = ln 4 = 1.3863 and c_ = 1.8379, so
        // the result is -0.5 * (1 + 3.2242) = -2.1121.
        const double v = std::max(m_.diag_covs(k, j), kFloor);
        s_log += std::log(v);
        s_q += d_[j] * d_[j] / v;
      }
      return -0.5 * (s_q + (c_ + s_log));
    }
    // The deviations are already centred, so they go in as a one-row matrix and no mean is passed,
    // unlike in forms().
    const Matrix one = MatrixView::row_major(d_, 1, p_).value().to_matrix();
    return density_of_form(linalg::blas::quadratic_forms(one, quadratic(k).precision)[0], k);
  }

  // Full and Tied: every row's (x - mean_k)' P (x - mean_k), centred
  // block by block on the pool, then the density of one such form.
  std::vector<double> forms(MatrixView x, std::size_t k) const {
    // Row k of the means is cut out as p_ consecutive values, which needs the matrix to be stored
    // row by row.
    return linalg::blas::quadratic_forms(x, quadratic(k).precision, m_.means.values().subspan(k * p_, p_));
  }
  double density_of_form(double form, std::size_t k) const { return -0.5 * (form + (c_ + quadratic(k).log_det)); }

  // Diag and Spherical: out[i] = log_density(x, i, k) + lw for every row,
  // bit for bit (the sum of log variances is the same for every row, so it
  // is summed once), the rows split over the pool.
  void diagonal_densities(MatrixView x, std::size_t k, double lw, Matrix& out, std::size_t column) const {
    // The floored variances are local to the call and only read inside the tasks, and each task
    // writes its own rows of one column, so the tasks need no locking.
    std::vector<double> v(p_);
    double s_log = 0.0;
    for (std::size_t j = 0; j < p_; ++j) {
      v[j] = std::max(m_.diag_covs(k, j), kFloor);
      s_log += std::log(v[j]);
    }
    for_each_range(x.rows(), kRowsPerTask, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) {
        double s_q = 0.0;
        for (std::size_t j = 0; j < p_; ++j) {
          const double d = x(i, j) - m_.means(k, j);
          s_q += d * d / v[j];
        }
        out(i, column) = -0.5 * (s_q + (c_ + s_log)) + lw;
      }
    });
  }

 private:
  const Quadratic& quadratic(std::size_t k) const {
    // Full stores one entry per component and Tied a single shared one at index 0. Diag and
    // Spherical store none, so this must not be called for them.
    return quadratics_[m_.covariance_type == CovarianceType::Full ? k : 0];
  }

  // Held by reference, so the mixture must outlive the Scorer. Members are initialised in
  // declaration order and c_ is computed from p_, so p_ has to stay declared before it.
  const MixtureParameters& m_;
  std::size_t p_;
  double c_;
  std::vector<Quadratic> quadratics_;
  std::vector<double> d_;
};

double log_weight(double w) { return std::log(std::max(w, kFloor)); }

// lp[i][k] = ln density of row i under component k + ln weight k: what the
// responsibilities and the log-likelihoods both fold (x + y == y + x, so one
// matrix serves both orders of the sum).
//
// An EM run calls it once per step: `lp` keeps its storage from step to
// step when its shape already fits (n x K), since
// fresh multi-megabyte buffers each step cost a page fault per page once the
// allocator hands them back to the system.
void log_prob_into(const MixtureParameters& m, MatrixView x, Matrix& lp) {
  const std::size_t n = x.rows();
  const std::size_t k_count = m.n_components();
  if (lp.rows() != n || lp.cols() != k_count) lp = Matrix(n, k_count);
  // Built anew on each call, because an EM step changes the covariances between calls.
  Scorer scorer(m);
  const bool forms = m.covariance_type == CovarianceType::Full || m.covariance_type == CovarianceType::Tied;
  for (std::size_t k = 0; k < k_count; ++k) {
    const double lw = log_weight(m.weights[k]);
    if (forms) {
      // The forms of all rows at once, bit for bit those of log_density.
      const std::vector<double> q = scorer.forms(x, k);
      for (std::size_t i = 0; i < n; ++i) lp(i, k) = scorer.density_of_form(q[i], k) + lw;
    } else {
      scorer.diagonal_densities(x, k, lw, lp, k);
    }
  }
}

Matrix log_prob_matrix(const MixtureParameters& m, MatrixView x) {
  Matrix lp;
  log_prob_into(m, x, lp);
  return lp;
}

// Takes the matrix by value and overwrites it, so a caller that moves its buffer in gets the same
// storage back without a second n x K allocation.
Matrix responsibilities_from(Matrix lp) {
  const std::size_t k_count = lp.cols();
  for_each_range(lp.rows(), kRowsPerTask, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      // Subtracting the row's maximum keeps the exponentials from all underflowing. For -1000 and
      // -1001, s = 1 + 0.3679 and t = -999.6867, giving 0.7311 and 0.2689, where exp(-1000) alone
      // would be 0. A NaN is passed over for the maximum but still enters s, so its whole row
      // becomes NaN.
      double top = kNegInf;
      for (std::size_t k = 0; k < k_count; ++k) {
        const double v = lp(i, k);
        if (!std::isnan(v) && v > top) top = v;
      }
      double s = 0.0;
      for (std::size_t k = 0; k < k_count; ++k) s += std::exp(lp(i, k) - top);
      const double t = top + std::log(s);
      for (std::size_t k = 0; k < k_count; ++k) lp(i, k) = std::exp(lp(i, k) - t);
    }
  });
  return lp;
}

std::vector<double> row_log_likelihoods_from(const Matrix& lp) {
  std::vector<double> out(lp.rows());
  for_each_range(lp.rows(), kRowsPerTask, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      // Starting from minus infinity makes a finite first component come through unchanged, since
      // exp(-inf) is 0. After that the smaller value minus the larger is what gets exponentiated,
      // so exp cannot overflow. For -1000 and -1001 the fold gives -1000 + log1p(0.3679) =
      // -999.6867.
      double acc = kNegInf;
      for (std::size_t k = 0; k < lp.cols(); ++k) {
        const double v = lp(i, k);
        if (v > acc) {
          acc = v + std::log(std::exp(acc - v) + 1.0);
        } else {
          acc = acc + std::log1p(std::exp(v - acc));
        }
      }
      out[i] = acc;
    }
  });
  return out;
}

// Adds in row order on the calling thread, so the way the rows were split over the pool cannot
// alter the rounding. With n = 0 the division gives NaN.
double mean_of(const std::vector<double>& rows, std::size_t n) {
  double total = 0.0;
  for (double v : rows) total += v;
  return total / static_cast<double>(n);
}

void add_to_diagonal(Matrix& m, std::size_t p, double value) {
  for (std::size_t j = 0; j < p; ++j) m(j, j) += value;
}

// Has to run before scoring, because the Scorer takes its column count from the mixture's means
// and does not compare it with x.
Result<void, MlError> check_columns(const FittedGaussianMixture& model, MatrixView x) {
  if (x.cols() != model.n_features) {
    return Err(MlError::dimension_mismatch(std::to_string(model.n_features) + " features",
                                           std::to_string(x.cols()) + " features"));
  }
  return {};
}

// The defaults already describe a run that made no steps, which is what fit_run returns for
// max_iter 0.
struct Run {
  MixtureParameters mixture;
  double lower_bound = kNegInf;
  std::size_t n_iter = 0;
  bool converged = false;
};

// The n x p buffers of one EM run's steps, every entry written before it
// is read.
struct Scratch {
  Matrix deviations;
  Matrix weighted;
};

// c += sum_i resp[i][k] d_i d_i' with d_i = x_i - mean_k, as one product
// (resp-weighted deviations)' deviations.
void add_weighted_scatter(Matrix& c, MatrixView x, const Matrix& resp, std::size_t k, const Matrix& means,
                          Scratch& scratch) {
  const std::size_t n = x.rows();
  const std::size_t p = x.cols();
  if (scratch.deviations.rows() != n || scratch.deviations.cols() != p) scratch.deviations = Matrix(n, p);
  if (scratch.weighted.rows() != n || scratch.weighted.cols() != p) scratch.weighted = Matrix(n, p);
  Matrix& d = scratch.deviations;
  Matrix& weighted = scratch.weighted;
  for_each_range(n, kRowsPerTask, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const double r = resp(i, k);
      for (std::size_t j = 0; j < p; ++j) {
        d(i, j) = x(i, j) - means(k, j);
        // The responsibility goes into one factor only; weighting both would square it in the
        // product.
        weighted(i, j) = r * d(i, j);
      }
    }
  });
  // The product is added to what c already holds. Tied depends on this to sum the scatter of all
  // components, so c must be zeroed by the caller beforehand.
  linalg::blas::gemm_into(weighted.view().transposed(), d, 1.0, 1.0, c.values());
}

// The M step's covariances, with the means just updated.
void update_covariances(MixtureParameters& m, MatrixView x, const Matrix& resp, const std::vector<double>& nk,
                        double reg_covar, Scratch& scratch) {
  const std::size_t n = x.rows();
  const std::size_t p = x.cols();
  const std::size_t k_count = m.n_components();
  std::vector<double> d(p);
  switch (m.covariance_type) {
    case CovarianceType::Full:
      for (std::size_t k = 0; k < k_count; ++k) {
        // Written as a negated comparison so that a NaN mass is skipped too. The component then
        // keeps its previous covariance instead of being divided by almost nothing.
        if (!(nk[k] > kEmptyMass)) continue;
        Matrix c(p, p);
        add_weighted_scatter(c, x, resp, k, m.means, scratch);
        for (double& v : c.values()) v /= nk[k];
        // A positive reg_covar keeps the diagonal above zero even when a component has shrunk onto
        // a single point.
        add_to_diagonal(c, p, reg_covar);
        m.full_covs[k] = std::move(c);
      }
      break;
    case CovarianceType::Tied: {
      Matrix c(p, p);
      for (std::size_t k = 0; k < k_count; ++k) add_weighted_scatter(c, x, resp, k, m.means, scratch);
      // Each row's responsibilities sum to 1, so the masses of all components together come to n,
      // the divisor for the pooled scatter.
      for (double& v : c.values()) v /= static_cast<double>(n);
      add_to_diagonal(c, p, reg_covar);
      m.tied_cov = std::move(c);
      break;
    }
    case CovarianceType::Diag:
    case CovarianceType::Spherical:
      for (std::size_t k = 0; k < k_count; ++k) {
        if (!(nk[k] > kEmptyMass)) continue;
        double total = 0.0;
        for (std::size_t j = 0; j < p; ++j) {
          double v = 0.0;
          for (std::size_t i = 0; i < n; ++i) {
            const double u = x(i, j) - m.means(k, j);
            v += u * (u * resp(i, k));
          }
          v = v / nk[k];
          // Added per feature before the values are averaged, so a Spherical variance contains
          // reg_covar exactly once: 1 and 3 with 1e-6 give 2.000001.
          v = v + reg_covar;
          d[j] = v;
          total += v;
        }
        if (m.covariance_type == CovarianceType::Diag) {
          for (std::size_t j = 0; j < p; ++j) m.diag_covs(k, j) = d[j];
        } else {
          // With no features there is nothing to average, and the guard avoids 0 / 0.
          const double s = p == 0 ? reg_covar : total / static_cast<double>(p);
          for (std::size_t j = 0; j < p; ++j) m.diag_covs(k, j) = s;
        }
      }
      break;
  }
}

Run fit_run(const GaussianMixtureParams& params, MatrixView x, std::size_t k_count, std::size_t max_iter,
            const std::vector<double>& variance, MlRng& rng) {
  const std::size_t n = x.rows();
  const std::size_t p = x.cols();
  Run run;
  MixtureParameters& m = run.mixture;
  m.covariance_type = params.covariance_type;
  // The caller has made sure that k_count is at most n, so there is a row for each component to
  // start from.
  const std::vector<std::size_t> idx = shuffled_indices(rng, n, k_count);
  m.means = Matrix(k_count, p);
  for (std::size_t k = 0; k < k_count; ++k) {
    for (std::size_t j = 0; j < p; ++j) m.means(k, j) = x(idx[k], j);
  }
  // n_components() is the length of this vector, so it must be filled before any scoring of the
  // mixture.
  m.weights.assign(k_count, 1.0 / static_cast<double>(k_count));
  Matrix diagonal(p, p);
  // All components start with the same covariance and weight. Their differing means alone let the
  // first step tell them apart.
  for (std::size_t j = 0; j < p; ++j) diagonal(j, j) = variance[j] + params.reg_covar;
  switch (params.covariance_type) {
    case CovarianceType::Full:
      m.full_covs.assign(k_count, diagonal);
      break;
    case CovarianceType::Tied:
      m.tied_cov = std::move(diagonal);
      break;
    case CovarianceType::Diag:
      m.diag_covs = Matrix(k_count, p);
      for (std::size_t k = 0; k < k_count; ++k) {
        for (std::size_t j = 0; j < p; ++j) m.diag_covs(k, j) = variance[j] + params.reg_covar;
      }
      break;
    case CovarianceType::Spherical: {
      double s = 1.0;
      if (p > 0) {
        s = 0.0;
        for (double v : variance) s += v;
        s /= static_cast<double>(p);
      }
      m.diag_covs = Matrix(k_count, p);
      for (double& v : m.diag_covs.values()) v = s + params.reg_covar;
      break;
    }
  }
  if (max_iter == 0) return run;

  double prev = kNegInf;
  std::size_t it = 0;
  std::vector<double> nk(k_count);
  std::vector<double> acc(p);
  // The log-probabilities behind one step's lower bound are those of the
  // next step's responsibilities (the parameters have not changed between).
  // One n x K buffer serves each step: the log-probabilities become the
  // responsibilities in place, and once the M step has read them the next
  // log-probabilities are written over them.
  Scratch scratch;
  Matrix work;
  log_prob_into(m, x, work);
  while (true) {
    work = responsibilities_from(std::move(work));
    // A second name for work, valid as responsibilities only until log_prob_into overwrites the
    // buffer below. Code that needs resp must come before that call.
    const Matrix& resp = work;
    std::fill(nk.begin(), nk.end(), 0.0);
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t k = 0; k < k_count; ++k) nk[k] += resp(i, k);
    }
    // Updated for empty components as well, so the weights keep summing to 1 up to rounding:
    // masses 3 and 1 over 4 rows give 0.75 and 0.25.
    for (std::size_t k = 0; k < k_count; ++k) m.weights[k] = nk[k] / static_cast<double>(n);
    ++it;
    for (std::size_t k = 0; k < k_count; ++k) {
      // Skipping leaves the old mean in place, where dividing by a mass near zero would produce a
      // meaningless or NaN centre.
      if (!(nk[k] > kEmptyMass)) continue;
      std::fill(acc.begin(), acc.end(), 0.0);
      for (std::size_t i = 0; i < n; ++i) {
        const double r = resp(i, k);
        for (std::size_t j = 0; j < p; ++j) acc[j] += r * x(i, j);
      }
      for (std::size_t j = 0; j < p; ++j) m.means(k, j) = acc[j] / nk[k];
    }
    // Has to follow the mean update: scatter taken around the old mean would also contain the
    // squared shift between the two.
    update_covariances(m, x, resp, nk, params.reg_covar, scratch);
    log_prob_into(m, x, work);
    const double lb = mean_of(row_log_likelihoods_from(work), n);
    // The comparison is strict, so a tol of 0 is never met and the run continues to max_iter. The
    // bound belongs to the parameters just updated, so the returned mixture and lower_bound match.
    if (std::abs(lb - prev) < params.tol) {
      run.converged = true;
      run.n_iter = it;
      run.lower_bound = lb;
      return run;
    }
    prev = lb;
    // Checked after convergence, so a run that settles on its very last allowed step is still
    // reported as converged.
    if (it == max_iter) {
      run.n_iter = max_iter;
      run.lower_bound = lb;
      return run;
    }
  }
}

}  // namespace

// Builds a whole Scorer for one value. Under Full that inverts the covariance of every component,
// so a loop over rows is better served by the matrix routines.
double log_gaussian_density(const MixtureParameters& mixture, MatrixView x, std::size_t i, std::size_t k) {
  Scorer scorer(mixture);
  return scorer.log_density(x, i, k);
}

Matrix estimate_responsibilities(const MixtureParameters& m, MatrixView x) {
  return responsibilities_from(log_prob_matrix(m, x));
}

double mean_log_likelihood(const MixtureParameters& m, MatrixView x) {
  return mean_of(row_log_likelihoods_from(log_prob_matrix(m, x)), x.rows());
}

Result<Matrix, MlError> FittedGaussianMixture::predict_proba(MatrixView x) const {
  QV_TRY(check_columns(*this, x));
  return estimate_responsibilities(mixture, x);
}

Result<std::vector<double>, MlError> FittedGaussianMixture::predict(MatrixView x) const {
  QV_TRY_ASSIGN(const Matrix resp, predict_proba(x));
  std::vector<double> labels(resp.rows());
  for (std::size_t i = 0; i < resp.rows(); ++i) {
    std::size_t best = 0;
    for (std::size_t k = 1; k < resp.cols(); ++k) {
      // The negated test moves on for equal entries, so 0.5 and 0.5 give label 1, and it also
      // moves on when either side is NaN.
      if (!(resp(i, best) > resp(i, k))) best = k;
    }
    labels[i] = static_cast<double>(best);
  }
  return labels;
}

Result<double, MlError> FittedGaussianMixture::score(MatrixView x) const {
  QV_TRY(check_columns(*this, x));
  return mean_log_likelihood(mixture, x);
}

Result<std::vector<double>, MlError> FittedGaussianMixture::score_samples(MatrixView x) const {
  QV_TRY(check_columns(*this, x));
  return row_log_likelihoods_from(log_prob_matrix(mixture, x));
}

ParamMap GaussianMixtureParams::get_params() const {
  return ParamWriter().count("max_iter", max_iter).count("n_components", n_components).real("tol", tol).take();
}

// Starts from a copy, so fields outside the three keys carry over. The ranges of the new values
// are checked only when fit_gaussian_mixture runs.
GaussianMixtureParams GaussianMixtureParams::with_params(const ParamMap& map) const {
  GaussianMixtureParams p = *this;
  ParamReader(map).count("max_iter", p.max_iter).count("n_components", p.n_components).real("tol", p.tol);
  return p;
}

Result<FittedGaussianMixture, MlError> fit_gaussian_mixture(const GaussianMixtureParams& params, MatrixView x) {
  QV_TRY(check_finite(x));
  const std::size_t n = x.rows();
  const std::size_t p = x.cols();
  if (params.n_components < 1) return Err(MlError::invalid_parameter("n_components", "must be >= 1"));
  // The cast to unsigned is sound only after the check above, since a negative count would wrap to
  // a huge one. As at least one component is required, this also turns away an empty x, so the
  // later divisions by n never see zero.
  if (static_cast<std::uint64_t>(params.n_components) > n) {
    return Err(MlError::invalid_parameter("n_components",
                                          "must be <= n_samples (" + std::to_string(n) + "), got " +
                                              std::to_string(params.n_components)));
  }
  const auto k_count = static_cast<std::size_t>(params.n_components);
  QV_TRY_ASSIGN(const std::size_t max_iter, check_count<std::size_t>("max_iter", params.max_iter, 0));
  QV_TRY_ASSIGN(const std::size_t n_init, check_count<std::size_t>("n_init", params.n_init, 0));
  QV_TRY(check_not_nan("tol", params.tol));
  QV_TRY(check_not_nan("reg_covar", params.reg_covar));
  // The size checks come before the generator and the large buffers, so an oversized request ends
  // as an error before any fitting work.
  QV_TRY(check_dense_size(n, k_count));
  QV_TRY(check_dense_size(k_count, p));
  if (params.covariance_type == CovarianceType::Full || params.covariance_type == CovarianceType::Tied) {
    QV_TRY(check_dense_size(p, p));
    if (params.covariance_type == CovarianceType::Full) {
      // The p x p size has been checked just before p * p is used as a dimension here.
      QV_TRY(check_dense_size(k_count, p * p));
    }
  }
  MlRng rng = make_rng(params.random_state);
  // Without this return the loop over runs would not execute, and best would be dereferenced while
  // empty.
  if (n_init == 0) return Err(MlError::invalid_input("GMM fitting produced no results"));

  // Welford's pass, with the sum of squares updated by one fused step.
  std::vector<double> mean(p, 0.0);
  // Holds the running sum of squared deviations per feature. For the values 1 and 3: the first
  // gives mean 1 and m2 0, the second delta 2, mean 2 and m2 = (3 - 2) * 2 = 2, so the variance is
  // 2 / 2 = 1.
  std::vector<double> m2(p, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < p; ++j) {
      const double v = x(i, j);
      // Must be taken before the mean moves: the update of m2 multiplies the deviation from the
      // new mean by this one from the old mean.
      const double delta = v - mean[j];
      mean[j] = mean[j] + delta / static_cast<double>(i + 1);
      m2[j] = std::fma(v - mean[j], delta, m2[j]);
    }
  }
  std::vector<double> variance(p);
  for (std::size_t j = 0; j < p; ++j) variance[j] = m2[j] / static_cast<double>(n);

  std::optional<Run> best;
  for (std::size_t r = 0; r < n_init; ++r) {
    // Each run continues the same generator where the last one stopped, so the runs draw different
    // starting rows while random_state still fixes the whole sequence.
    Run run = fit_run(params, x, k_count, max_iter, variance, rng);
    // The first run is taken whatever its bound. With max_iter 0 every bound is minus infinity, so
    // that first run is the one returned.
    if (!best || run.lower_bound > best->lower_bound) best = std::move(run);
  }

  FittedGaussianMixture fitted;
  // Only the mixture is moved out of best; the scalar fields read below are untouched by the move.
  fitted.mixture = std::move(best->mixture);
  fitted.n_features = p;
  fitted.n_components = k_count;
  fitted.lower_bound = best->lower_bound;
  fitted.n_iter = best->n_iter;
  fitted.converged = best->converged;
  fitted.covariance_type = params.covariance_type;
  return fitted;
}

}  // namespace quorvel::ml::probabilistic
