/*
 * Estimates a linear model as the coordinate-wise median of many candidate models, each fitted to
 * a handful of rows, so that a minority of bad candidates has little pull. Small problems with
 * two-row subsets take each usable pair in closed form; the others fit random subsets in parallel
 * chunks. Both paths append to the same flat candidate table, which the final step reads column by
 * column. The table's width must therefore be set before either path runs.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <numeric>
#include <utility>

#include "ml/core/checks.hpp"
#include "ml/core/pool.hpp"
#include "ml/core/rng.hpp"
#include "ml/linear/least_squares.hpp"
#include "ml/linear/numerics.hpp"
#include "ml/linear/predict.hpp"
#include "ml/linear/robust/robust.hpp"
#include "ml/linear/robust/robust_support.hpp"

namespace quorvel::ml::linear {
namespace {

// Compared with a squared distance, so it corresponds to points about 3.2e-8 apart.
constexpr double kPairNormFloor = 1e-15;
constexpr std::size_t kExhaustiveRows = 50;
constexpr std::size_t kSubsetChunk = 256;

// Candidates row by row: p coefficients, then the intercept.
struct Candidates {
  std::size_t width = 0;
  std::vector<double> values;
  // The zero-width case avoids a division by zero on a default-constructed table.
  std::size_t count() const noexcept { return width == 0 ? 0 : values.size() / width; }
};

// Each pair gives the smallest-norm coefficients that reproduce its difference in y: dx * dy /
// |dx|^2. For one feature, the points (1, 2) and (3, 6) have dx = 2, nn = 4 and step = 1, giving
// slope 2 and intercept 2 - 2 = 0.
void exhaustive_pairs(MatrixView x, VectorView y, bool fit_intercept, Candidates& out) {
  const std::size_t n = x.rows();
  const std::size_t p = x.cols();
  std::vector<double> dx(p);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i + 1; j < n; ++j) {
      double nn = 0.0;
      for (std::size_t c = 0; c < p; ++c) {
        dx[c] = x(j, c) - x(i, c);
        nn += dx[c] * dx[c];
      }
      // Written as a negated comparison so that a NaN distance is skipped along with
      // near-duplicate rows, which would blow up the division below.
      if (!(nn > kPairNormFloor)) continue;
      const double step = (y[j] - y[i]) / nn;
      double fitted_i = 0.0;
      for (std::size_t c = 0; c < p; ++c) {
        out.values.push_back(dx[c] * step);
        fitted_i += x(i, c) * dx[c] * step;
      }
      // The intercept column is filled even when none is fitted, because the table must keep p + 1
      // values per candidate.
      out.values.push_back(fit_intercept ? y[i] - fitted_i : 0.0);
    }
  }
}

Result<void, MlError> random_subsets(MatrixView x, VectorView y, const TheilSenRegressorParams& params,
                                     std::uint64_t subsets, std::size_t d, Candidates& out) {
  const std::size_t n = x.rows();
  const std::size_t p = x.cols();
  const std::size_t width = p + 1;
  MlRng rng = make_rng(params.random_state);
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::vector<std::size_t> rows(kSubsetChunk * d);
  std::vector<double> chunk_values(kSubsetChunk * width);
  // One char per subset and not vector<bool>, whose packed bits share bytes and could not be
  // written by several threads at once.
  std::vector<char> fitted(kSubsetChunk);
  std::uint64_t done = 0;
  while (done < subsets) {
    const auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(kSubsetChunk, subsets - done));
    for (std::size_t s = 0; s < chunk; ++s) {
      shuffle_indices(rng, order);
      std::copy_n(order.begin(), d, rows.begin() + static_cast<std::ptrdiff_t>(s * d));
    }
    auto fit_one = [&](std::size_t s) {
      // The flag is cleared first because chunk_values and `fitted` are reused; a failed fit would
      // otherwise expose the numbers of an earlier chunk.
      fitted[s] = 0;
      Matrix xs(d, p);
      std::vector<double> ys(d);
      for (std::size_t k = 0; k < d; ++k) {
        const std::size_t row = rows[s * d + k];
        for (std::size_t c = 0; c < p; ++c) xs(k, c) = x(row, c);
        ys[k] = y[row];
      }
      auto model = fit_linear_regression({params.fit_intercept}, xs, ys, {});
      if (!model) return;  // a failed subset only reduces the candidates
      double* slot = chunk_values.data() + s * width;
      std::copy(model->coef.begin(), model->coef.end(), slot);
      slot[p] = params.fit_intercept ? model->intercept : 0.0;
      fitted[s] = 1;
    };
    for_each_index(chunk, fit_one);
    // Appending happens on the calling thread after the whole chunk is done, so the table grows in
    // draw order and the workers never touch the shared vector.
    for (std::size_t s = 0; s < chunk; ++s) {
      if (fitted[s] == 0) continue;
      const double* slot = chunk_values.data() + s * width;
      out.values.insert(out.values.end(), slot, slot + width);
    }
    done += chunk;
  }
  return {};
}

}  // namespace

double median_of_sorted(const std::vector<double>& sorted) {
  const std::size_t n = sorted.size();
  if (n == 0) return 0.0;
  // The middle of 1, 2, 4 is 2, and 1, 2, 4, 9 gives (2 + 4) / 2 = 3. The caller must have sorted
  // the list.
  if (n % 2 == 1) return sorted[n / 2];
  return (sorted[n / 2 - 1] + sorted[n / 2]) / 2.0;
}

Result<FittedTheilSenRegressor, MlError> fit_theil_sen(const TheilSenRegressorParams& params, MatrixView x,
                                                      VectorView y, const FitOptions& options) {
  QV_TRY_ASSIGN(const std::uint64_t subsets,
                robust_detail::open_fit(x, y, "max_subpopulation", params.max_subpopulation, options));
  const std::size_t n = x.rows();
  const std::size_t p = x.cols();
  if (n < 2) return Err(MlError::invalid_input("TheilSen requires at least 2 samples"));
  // Three features need 4 rows, or 3 if there are only 3. A value of 2 therefore means one
  // feature, or exactly two rows with at least one feature.
  const std::size_t d = std::min(n, p + 1);
  const bool exhaustive = d == 2 && n <= kExhaustiveRows;

  Candidates candidates;
  candidates.width = p + 1;
  if (exhaustive) {
    candidates.values.reserve(n * (n - 1) / 2 * candidates.width);  // at most 1,225 pairs
    exhaustive_pairs(x, y, params.fit_intercept, candidates);
  } else {
    // Every subset may give a candidate of p + 1 values: refuse a store
    // whose size overflows or passes the dense limit before drawing any.
    if (subsets > std::numeric_limits<std::size_t>::max()) {
      return Err(MlError::invalid_input(std::to_string(subsets) + " x " + std::to_string(candidates.width) +
                                        " result is too large to allocate"));
    }
    QV_TRY(check_dense_size(static_cast<std::size_t>(subsets), candidates.width));
    // Grown as candidates come, so memory follows the work done.
    candidates.values.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(subsets, 10000)) * candidates.width);
    QV_TRY(random_subsets(x, y, params, subsets, d, candidates));
  }
  const std::size_t m = candidates.count();
  // Reached when all pairs were too close, all subset fits failed, or the random path was asked
  // for zero subsets.
  if (m == 0) return Err(MlError::convergence_failed(0, "TheilSen could not compute any slopes"));

  // Coordinate-wise medians, one column of the candidate table at a time.
  std::vector<double> column(m);
  // Sorts a copy, so the table keeps its rows intact for the next column. Each column has its own
  // median, so the resulting combination need not match any single candidate.
  auto median_of_column = [&](std::size_t c) {
    for (std::size_t k = 0; k < m; ++k) column[k] = candidates.values[k * candidates.width + c];
    std::sort(column.begin(), column.end(), nan_last_less);
    return median_of_sorted(column);
  };
  FittedTheilSenRegressor out;
  out.coef.resize(p);
  for (std::size_t c = 0; c < p; ++c) out.coef[c] = median_of_column(c);
  out.intercept = params.fit_intercept ? median_of_column(p) : 0.0;
  out.n_features = p;
  QV_TRY(check_finite_model(out.coef, 0));
  QV_TRY(check_finite_model(std::span<const double>(&out.intercept, 1), 0));
  return out;
}

Result<std::vector<double>, MlError> predict(const FittedTheilSenRegressor& model, MatrixView x) {
  return linear_predict(x, model.coef, model.intercept);
}

}  // namespace quorvel::ml::linear
