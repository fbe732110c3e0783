/*
 * Solves the soft-margin kernel machine duals, one loop for classification and one for regression,
 * with smo_solve choosing between them. Classification repeatedly takes a violating pair, solves
 * for its two multipliers in closed form, then updates the gradient and scans for the next pair in
 * the same pass, so alpha, grad and the pair have to stay in step. Regression sweeps the rows one
 * at a time, recomputing each row's output from the current multipliers. Either loop ends in
 * convergence or an error, and the intercept is worked out afterwards from the final multipliers.
 */
#include "ml/svm/smo.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "common/float_text.hpp"
#include "ml/core/pool.hpp"

namespace quorvel::ml::svm {
namespace {

// A free row lies on its margin, where y = f + b, so each one gives an estimate y - f of the
// intercept and the mean is returned. f is the output without intercept, from the signed weights
// alpha * y.
double classification_intercept(MatrixView x, VectorView y, std::span<const double> alpha, double C,
                                const KernelFn& kernel) {
  const std::size_t n = alpha.size();
  std::vector<double> weight(n);
  for (std::size_t k = 0; k < n; ++k) weight[k] = alpha[k] * y[k];
  std::vector<std::size_t> free_rows;
  for (std::size_t j = 0; j < n; ++j) {
    if (alpha[j] > kFreeEps && alpha[j] < C - kFreeEps) free_rows.push_back(j);
  }
  if (!free_rows.empty()) {
    const std::vector<double> f = training_outputs(x, weight, free_rows, kernel);
    double free_sum = 0.0;
    for (std::size_t r = 0; r < free_rows.size(); ++r) free_sum += y[free_rows[r]] - f[r];
    return free_sum / static_cast<double>(free_rows.size());
  }
  std::vector<std::size_t> active_rows;
  for (std::size_t j = 0; j < n; ++j) {
    if (alpha[j] > kActiveEps) active_rows.push_back(j);
  }
  const std::vector<double> f = training_outputs(x, weight, active_rows, kernel);
  double lb = -std::numeric_limits<double>::infinity();
  double ub = std::numeric_limits<double>::infinity();
  for (std::size_t r = 0; r < active_rows.size(); ++r) {
    const std::size_t j = active_rows[r];
    const double t = y[j] - f[r];
    if (std::isnan(t)) continue;
    if (y[j] > 0) {
      lb = std::max(lb, t);
    } else {
      ub = std::min(ub, t);
    }
  }
  const bool lb_finite = std::isfinite(lb);
  const bool ub_finite = std::isfinite(ub);
  if (lb_finite && ub_finite) return (lb + ub) * 0.5;
  if (lb_finite) return lb;
  if (ub_finite) return ub;
  return 0.0;
}

// The working-set scan split into fixed blocks of rows, so it can run on
// the pool fused with the gradient update before it, and give exactly what
// one pass over all rows gives (select_working_set, a single block): per
// block, its first member of each set and its best member whose value is
// not NaN (strict comparison, so the lowest index on ties); the blocks are
// then read in order, a NaN first member holding the place as one pass's
// does.
inline constexpr std::size_t kScanBlock = 4096;

// first is kept beside best because a NaN that opens a one-pass scan is never displaced,
// comparisons with NaN being false; combine_scans needs it to reproduce that. The values mean
// nothing until any and any_best are set.
struct SetScan {
  bool any = false;
  double first = 0.0;
  std::size_t first_index = 0;
  bool any_best = false;
  double best = 0.0;
  std::size_t best_index = 0;

  template <class Better>
  void see(double v, std::size_t t, Better better) noexcept {
    if (!any) {
      any = true;
      first = v;
      first_index = t;
    }
    if (!std::isnan(v) && (!any_best || better(v, best))) {
      any_best = true;
      best = v;
      best_index = t;
    }
  }
};

struct BlockScan {
  SetScan up, low;
};

// Adds to out rather than resetting it, so the caller passes a fresh BlockScan. With alpha all 0
// and gradient all -1, rows of label +1 enter only up with v = 1 and rows of label -1 only low
// with v = -1, a gap of 2.
void scan_block(std::span<const double> alpha, std::span<const double> gradient, VectorView y, double C,
                std::size_t begin, std::size_t end, BlockScan& out) noexcept {
  for (std::size_t t = begin; t < end; ++t) {
    const double yt = y[t];
    const double v = -yt * gradient[t];
    // Bitwise, not short-circuit: the sets are formed without a jump per
    // test, and only the rare new best takes a branch.
    const bool positive = yt > 0, negative = yt < 0;
    const bool below_c = alpha[t] < C - kBoundEps, above_0 = alpha[t] > kBoundEps;
    if ((positive & below_c) | (negative & above_0)) out.up.see(v, t, [](double a, double b) { return a > b; });
    if ((positive & above_0) | (negative & below_c)) out.low.see(v, t, [](double a, double b) { return a < b; });
  }
}

// The one pass's (have, value, index) for a set from its blocks in order.
template <class Better>
bool combine_scans(const std::vector<BlockScan>& blocks, SetScan BlockScan::*set, Better better, double& value,
                   std::size_t& index) {
  // stuck records that the first member overall was NaN, after which no later value may win.
  bool have = false, stuck = false;
  for (const BlockScan& block : blocks) {
    const SetScan& s = block.*set;
    if (!s.any) continue;
    if (!have) {
      have = true;
      stuck = std::isnan(s.first);
      value = stuck ? s.first : s.best;
      index = stuck ? s.first_index : s.best_index;
      continue;
    }
    if (!stuck && s.any_best && better(s.best, value)) {
      value = s.best;
      index = s.best_index;
    }
  }
  return have;
}

std::optional<std::pair<std::size_t, std::size_t>> pair_of_scans(const std::vector<BlockScan>& blocks,
                                                                 const SmoParams& params) {
  double m = 0.0, M = 0.0;
  std::size_t i = 0, j = 0;
  const bool have_up = combine_scans(blocks, &BlockScan::up, [](double a, double b) { return a > b; }, m, i);
  const bool have_low = combine_scans(blocks, &BlockScan::low, [](double a, double b) { return a < b; }, M, j);
  if (!have_up || !have_low) return std::nullopt;
  // A gap of NaN fails this test, so the pair is returned and the solver does not take it for
  // convergence.
  if (params.tol > m - M) return std::nullopt;
  return std::pair{i, j};
}

Result<SmoSolution, MlError> solve_classification(const SmoParams& params, MatrixView x, VectorView y,
                                                  const KernelFn& kernel) {
  const std::size_t n = x.rows();
  const double C = params.C;
  std::vector<double> alpha(n, 0.0);
  // The gradient is Q alpha - 1, which is -1 everywhere while alpha is 0.
  std::vector<double> grad(n, -1.0);
  QV_TRY_ASSIGN(KernelCache cache, training_cache(n));
  std::uint64_t n_iter = 0;
  bool converged = false;
  // Rounded up: 5000 rows make 2 blocks, the second holding rows 4096 to 4999.
  std::vector<BlockScan> blocks((n + kScanBlock - 1) / kScanBlock);
  // The pair for the next iteration: an iteration that moves nothing leaves
  // the scan's inputs, so its pair, as they were.
  auto pair = select_working_set(params, alpha, grad, y, C);
  for (std::uint64_t t = 1; t <= params.max_iter; ++t) {
    if (!pair) {
      converged = true;
      n_iter = t;
      break;
    }
    const auto [i, j] = *pair;
    QV_TRY_ASSIGN(const auto rows, cache.row_pair(x, i, j, kernel));
    const std::vector<double>& ki = *rows.first;
    const std::vector<double>& kj = *rows.second;
    const double yi = y[i];
    const double yj = y[j];
    const double ai = alpha[i];
    const double aj = alpha[j];
    double lo;
    double hi;
    // The range of alpha[j] that keeps both multipliers in [0, C] while y_i a_i + y_j a_j is
    // fixed. With C = 1, ai = 0.3 and aj = 0.5, unequal labels fix aj - ai at 0.2 and give [0.2,
    // 1]; equal labels fix the sum at 0.8 and give [0, 0.8].
    if (yi != yj) {
      lo = std::max(0.0, aj - ai);
      hi = std::min(C, C + aj - ai);
    } else {
      lo = std::max(0.0, ai + aj - C);
      hi = std::min(C, ai + aj);
    }
    if (std::fabs(hi - lo) < kBoundEps) continue;
    const double eta = kj[j] + ki[i] - 2.0 * ki[j];
    double aj_new;
    // In a first step with labels +1 and -1, unit diagonal, ki[j] = 0.5 and C = 1, eta is 1, the
    // unclipped value is (-1 - 1) * -1 / 1 + 0 = 2, and the clamp gives 1. eta is 0 for duplicate
    // rows, which must not reach the division.
    if (eta > 0) {
      aj_new = std::clamp((yi * grad[i] - yj * grad[j]) * yj / eta + aj, lo, hi);
    } else {
      aj_new = (lo - aj) * grad[j] < (hi - aj) * grad[j] ? lo : hi;
    }
    if (std::fabs(aj_new - aj) < kBoundEps) continue;
    // The counter-move that keeps sum(y_i a_i) unchanged; in the example above alpha[i] also
    // becomes 1.
    const double ai_new = ai + yi * yj * (aj - aj_new);
    alpha[i] = ai_new;
    alpha[j] = aj_new;
    const double di = ai_new - ai;
    const double dj = aj_new - aj;
    const double sj = yj * dj;
    const double si = yi * di;
    // The gradient update and the next scan in one pass of the rows.
    for_each_range(blocks.size(), 1, [&](std::size_t first_block, std::size_t last_block) {
      // Each block writes its own stretch of grad and its own entry of blocks, and only reads
      // alpha, so blocks can run at the same time. The scan needs the new alpha, which is why both
      // multipliers are stored before this.
      for (std::size_t b = first_block; b < last_block; ++b) {
        const std::size_t begin = b * kScanBlock, end = std::min(n, begin + kScanBlock);
        for (std::size_t k = begin; k < end; ++k) grad[k] += y[k] * (kj[k] * sj + ki[k] * si);
        // Reset first, since a best value left from the last iteration would outlive the gradient
        // it came from.
        blocks[b] = BlockScan{};
        scan_block(alpha, grad, y, C, begin, end, blocks[b]);
      }
    });
    pair = pair_of_scans(blocks, params);
  }
  if (!converged) return Err(not_converged("SMO", params.max_iter, params.tol));
  SmoSolution solution;
  // Has to come before alpha is moved into the solution.
  solution.intercept = classification_intercept(x, y, alpha, C, kernel);
  solution.coef = std::move(alpha);
  solution.n_iter = n_iter;
  if (!all_finite(solution.coef, solution.intercept)) return Err(kernel_not_finite());
  return solution;
}

// Each row holds two multipliers, up for targets above the tube and down for targets below it, and
// contributes up - down to the output. A visit uses the changes already made earlier in the same
// sweep.
Result<SmoSolution, MlError> solve_regression(const SmoParams& params, MatrixView x, VectorView y,
                                              const KernelFn& kernel) {
  const std::size_t n = x.rows();
  const double C = params.C;
  const double eps = params.epsilon;
  std::vector<double> up(n, 0.0);
  std::vector<double> down(n, 0.0);
  QV_TRY_ASSIGN(KernelCache cache, training_cache(n));
  std::uint64_t n_iter = 0;
  bool converged = false;
  for (std::uint64_t t = 1; t <= params.max_iter; ++t) {
    double max_change = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      QV_TRY_ASSIGN(KernelRow row_i, cache.row(x, i, kernel));
      const std::vector<double>& ki = *row_i;
      // The floor keeps the divisions below from dividing by 0 when a row's kernel with itself is
      // 0.
      const double kii = std::max(ki[i], 1e-12);
      double f = 0.0;
      for (std::size_t j = 0; j < n; ++j) {
        const double beta = up[j] - down[j];
        if (std::fabs(beta) > 1e-15) f += beta * ki[j];
      }
      const double r = y[i] - f;
      // With y = 0.5, f = 0, eps = 0.1, kii = 1 and C = 1, r - eps is 0.4 and up becomes 0.4; g is
      // then -0.6 and down stays 0.
      if ((up[i] < C - kBoundEps && r - eps > 0) || (up[i] > kBoundEps && r - eps < 0)) {
        const double old = up[i];
        up[i] = std::clamp(old + (r - eps) / kii, 0.0, C);
        max_change = std::max(max_change, std::fabs(up[i] - old));
      }
      const double g = -r - eps;
      if ((g > 0 && down[i] < C - kBoundEps) || (g < 0 && down[i] > kBoundEps)) {
        const double old = down[i];
        down[i] = std::clamp(old + g / kii, 0.0, C);
        max_change = std::max(max_change, std::fabs(down[i] - old));
      }
      // Removing the common part leaves up - down as it was and one of the two at 0: 0.3 and 0.1
      // become 0.2 and 0.
      if (up[i] > 0 && down[i] > 0) {
        const double both = std::min(up[i], down[i]);
        up[i] -= both;
        down[i] -= both;
      }
    }
    if (params.tol > max_change) {
      converged = true;
      n_iter = t;
      break;
    }
  }
  if (!converged) return Err(not_converged("SMO (SVR)", params.max_iter, params.tol));
  std::vector<double> coef(n);
  for (std::size_t i = 0; i < n; ++i) coef[i] = up[i] - down[i];
  double sum = 0.0;
  std::size_t count = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const bool up_free = up[i] > kFreeEps && up[i] < C - kFreeEps;
    const bool down_free = down[i] > kFreeEps && down[i] < C - kFreeEps;
    if (!up_free && !down_free) continue;
    const double residual = y[i] - training_output(x, coef, i, kernel);
    // On the edge of the tube the residual is b + eps for up and b - eps for down, so eps is taken
    // off or added back to get b.
    if (up_free) {
      sum += residual - eps;
      ++count;
    }
    if (down_free) {
      sum += residual + eps;
      ++count;
    }
  }
  double intercept = 0.0;
  if (count > 0) {
    intercept = sum / static_cast<double>(count);
  } else {
    // Without a free multiplier the mean plain residual of the weighted rows is used; sum and
    // count are both still 0 here. If no row has weight the intercept stays 0.
    for (std::size_t i = 0; i < n; ++i) {
      if (std::fabs(coef[i]) > kActiveEps) {
        sum += y[i] - training_output(x, coef, i, kernel);
        ++count;
      }
    }
    if (count > 0) intercept = sum / static_cast<double>(count);
  }
  // A NaN change does not show in max_change, as std::max then keeps its first argument, so it is
  // this check that reports a NaN multiplier.
  if (!all_finite(coef, intercept)) return Err(kernel_not_finite());
  return SmoSolution{std::move(coef), intercept, n_iter};
}

}  // namespace

std::optional<std::pair<std::size_t, std::size_t>> select_working_set(const SmoParams& params,
                                                                       std::span<const double> alpha,
                                                                       std::span<const double> gradient,
                                                                       VectorView y, double C) {
  std::vector<BlockScan> whole(1);
  scan_block(alpha, gradient, y, C, 0, alpha.size(), whole[0]);
  return pair_of_scans(whole, params);
}

Result<SmoSolution, MlError> smo_solve(const SmoParams& params, MatrixView x, VectorView y,
                                       const KernelFn& kernel) {
  return params.regression ? solve_regression(params, x, y, kernel) : solve_classification(params, x, y, kernel);
}

// Gathers the rows with weight and the query rows into dense matrices for KernelColumns. Entry r
// of the result belongs to row rows[r], not to row r.
std::vector<double> training_outputs(MatrixView x, std::span<const double> weight,
                                     std::span<const std::size_t> rows, const KernelFn& kernel) {
  std::vector<std::size_t> active;
  for (std::size_t k = 0; k < weight.size(); ++k) {
    if (std::fabs(weight[k]) > kActiveEps) active.push_back(k);
  }
  Matrix terms(active.size(), x.cols());
  std::vector<double> active_weight(active.size());
  for (std::size_t a = 0; a < active.size(); ++a) {
    active_weight[a] = weight[active[a]];
    for (std::size_t c = 0; c < x.cols(); ++c) terms(a, c) = x(active[a], c);
  }
  Matrix queries(rows.size(), x.cols());
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (std::size_t c = 0; c < x.cols(); ++c) queries(r, c) = x(rows[r], c);
  }
  return KernelColumns(terms.view()).weighted_sums(kernel, queries.view(), active_weight, 0.0);
}

double training_output(MatrixView x, std::span<const double> weight, std::size_t j, const KernelFn& kernel) {
  double f = 0.0;
  for (std::size_t k = 0; k < weight.size(); ++k) {
    if (std::fabs(weight[k]) > kActiveEps) f += weight[k] * kernel(x, k, x, j);
  }
  return f;
}

// An empty span counts as finite, leaving the intercept to decide.
bool all_finite(std::span<const double> values, double intercept) {
  return std::isfinite(intercept) &&
         std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

MlError not_converged(const char* what, std::uint64_t max_iter, double tol) {
  return MlError::convergence_failed(max_iter, std::string(what) + " did not converge in " +
                                                   std::to_string(max_iter) +
                                                   " iterations (tol=" + common::exponent_float(tol, 2) + ")");
}

}  // namespace quorvel::ml::svm
