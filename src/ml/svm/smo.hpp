// The dual solver of the kernel support-vector machines.
//
// Classification (regression false; y holds +1 / -1): sequential minimal
// optimisation of 1/2 a'Qa - sum(a), Q_ij = y_i y_j K(x_i, x_j), under
// 0 <= a_i <= C and sum(y_i a_i) = 0. Each iteration takes the first-order
// maximal violating pair (select_working_set: i maximises -y_t G_t over the
// up set, j minimises it over the low set, lowest index on ties) and stops
// when tol > m - M; an iteration that moves nothing still counts.
// Regression (regression true; y holds targets): coordinate sweeps over the
// paired multipliers of the epsilon-insensitive dual, stopping when the
// largest change of a sweep is below tol.
// Both modes then compute the intercept from the free multipliers
// (1e-7 < a < C - 1e-7), with fallbacks, by direct kernel evaluation.
//
// Non-convergence is an error: ConvergenceFailed(max_iter, "SMO did not
// converge in {max_iter} iterations (tol={tol:.2e})"), "SMO (SVR) did not
// converge ..." in regression; max_iter 0 always fails. A kernel row that is
// not finite, and a solution that is not, give training_cache's Numerical
// error. The solver does not check its inputs: callers ensure C > 0, finite
// X and matching lengths. Kernel rows come from a training_cache.
// A solve runs on the calling thread but for its kernel row fills, its
// intercept sums and (classification) each step's gradient update fused
// with the next working-set scan, which run on the shared pool over fixed
// row blocks read back in order: the same bits whatever the thread count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "ml/core/matrix.hpp"
#include "ml/core/ml_error.hpp"
#include "ml/svm/kernels.hpp"

namespace quorvel::ml::svm {

// A multiplier within kBoundEps of 0 or C is at that bound for the working
// set and the sweeps; one more than kFreeEps inside both bounds is free for
// the intercepts, which sum only weights above kActiveEps.
inline constexpr double kBoundEps = 1e-12;
inline constexpr double kFreeEps = 1e-7;
inline constexpr double kActiveEps = 1e-10;

struct SmoParams {
  double C = 1.0;
  double tol = 1e-3;
  std::uint64_t max_iter = 10000;
  double epsilon = 0.0;  // regression only
  bool regression = false;
};

struct SmoSolution {
  std::vector<double> coef;  // alpha (classification) or alpha+ - alpha- (regression)
  double intercept = 0.0;
  std::uint64_t n_iter = 0;
};

// The working pair, or nothing when the stopping test holds or a set is empty.
std::optional<std::pair<std::size_t, std::size_t>> select_working_set(const SmoParams& params,
                                                                       std::span<const double> alpha,
                                                                       std::span<const double> gradient,
                                                                       VectorView y, double C);

Result<SmoSolution, MlError> smo_solve(const SmoParams& params, MatrixView x, VectorView y, const KernelFn& kernel);

// f(j) = sum of weight_k K(x_k, x_j) over |weight_k| > 1e-10, evaluated
// directly rather than through the cache (the intercept rules).
double training_output(MatrixView x, std::span<const double> weight, std::size_t j, const KernelFn& kernel);
// training_output(x, weight, j, kernel) for each j of `rows`, in that order,
// the rows spread over the shared pool (the same bits whatever the threads).
std::vector<double> training_outputs(MatrixView x, std::span<const double> weight,
                                     std::span<const std::size_t> rows, const KernelFn& kernel);
// Every value and the intercept finite.
bool all_finite(std::span<const double> values, double intercept);

// "{what} did not converge in {max_iter} iterations (tol={tol:.2e})" as a
// ConvergenceFailed of max_iter iterations.
MlError not_converged(const char* what, std::uint64_t max_iter, double tol);

}  // namespace quorvel::ml::svm
