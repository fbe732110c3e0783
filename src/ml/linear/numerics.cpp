/*
 * Checks inputs and prepares data for the linear fits, and evaluates the linear part of the smooth
 * losses. Centring records the column means, the target mean and the square-root weights; the
 * prepared design is built from them, and intercept_from_means uses the same means to recover the
 * intercept after the solve. Large inputs are cut into fixed row blocks that may run on the shared
 * pool. Blocks write to separate places and any sums are joined in block order, so the thread
 * count does not change a result.
 */
#include "ml/linear/numerics.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "common/float_text.hpp"
#include "ml/core/checks.hpp"
#include "ml/core/cpu_clones.hpp"
#include "ml/core/fit_opts.hpp"
#include "ml/core/output_buffer.hpp"
#include "ml/core/pool.hpp"

namespace quorvel::ml::linear {
namespace {

// Below this many values one thread prepares everything.
constexpr std::size_t kParallelValues = std::size_t{1} << 18;

// Rows of one fused block: 1,024 rows of 50 columns are 400 KB, read from
// memory once and again from cache.
constexpr std::size_t kFusedRows = 1024;

// Writes X w + b for one block. Four running sums each take every fourth column, and a tail loop
// takes the rest: of 50 columns, 48 go through the sums and 2 through the tail. Floating-point
// addition is not associative, so regrouping the sums would change the last bits of the scores.
QUORVEL_ML_AVX2_CLONES void block_scores(const double* x, std::size_t rows,
                                                                    std::size_t cols, const double* w, double b,
                                                                    double* out) {
  for (std::size_t i = 0; i < rows; ++i) {
    const double* row = x + i * cols;
    double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    std::size_t j = 0;
    for (; j + 4 <= cols; j += 4) {
      s0 += row[j] * w[j];
      s1 += row[j + 1] * w[j + 1];
      s2 += row[j + 2] * w[j + 2];
      s3 += row[j + 3] * w[j + 3];
    }
    double s = (s0 + s2) + (s1 + s3);
    for (; j < cols; ++j) s += row[j] * w[j];
    out[i] = s + b;
  }
}

// Adds X^T r to out one row at a time, which reads X in storage order instead of striding down its
// columns. It accumulates, so out must start at zero.
QUORVEL_ML_AVX2_CLONES void block_transposed_product(const double* x, std::size_t rows,
                                                                                std::size_t cols, const double* r,
                                                                                double* out) {
  for (std::size_t i = 0; i < rows; ++i) {
    const double* row = x + i * cols;
    const double ri = r[i];
    for (std::size_t j = 0; j < cols; ++j) out[j] += ri * row[j];
  }
}

}  // namespace

// Computes scores, loss and gradient while each block of X is still in cache. on_block gets the
// index of the block's first row and its scores, returns the block's loss and must replace the
// scores with residuals. It may run on several threads at once, so it may write only to its own
// span. X must be contiguous row-major with w.size() columns.
FusedPassSums fused_linear_pass(MatrixView x, std::size_t rows, std::span<const double> w, double intercept,
                                std::span<double> gradient,
                                const std::function<double(std::size_t first, std::span<double> scores)>& on_block) {
  const std::size_t p = w.size();
  const std::size_t blocks = (rows + kFusedRows - 1) / kFusedRows;
  // Each block has its own slots, so tasks never write to the same element. The block count
  // follows from the rows alone: 2,500 rows make blocks of 1,024, 1,024 and 452.
  std::vector<double> partial_gradient(blocks * p, 0.0);
  std::vector<double> partial_loss(blocks, 0.0);
  std::vector<double> partial_residual(blocks, 0.0);
  const double* data = x.data();
  auto block = [&](std::size_t k) {
    const std::size_t i0 = k * kFusedRows;
    const std::size_t count = std::min(rows, i0 + kFusedRows) - i0;
    std::vector<double> scores(count);
    const double* first = p == 0 ? nullptr : data + i0 * p;
    if (p == 0) {
      std::fill(scores.begin(), scores.end(), intercept);
    } else {
      block_scores(first, count, p, w.data(), intercept, scores.data());
    }
    // From here on scores holds the residuals that on_block left in it, so the two steps below
    // must follow this call.
    partial_loss[k] = on_block(i0, scores);
    double r_sum = 0.0;
    for (double r : scores) r_sum += r;
    partial_residual[k] = r_sum;
    if (p > 0) block_transposed_product(first, count, p, scores.data(), partial_gradient.data() + k * p);
  };
  // With 50 columns the pool is used from 5,243 rows on. The serial path runs the same blocks and
  // so gives the same sums.
  if (blocks > 1 && rows * std::max<std::size_t>(p, 1) >= kParallelValues) {
    for_each_index(blocks, block);
  } else {
    for (std::size_t k = 0; k < blocks; ++k) block(k);
  }
  FusedPassSums out;
  // Clears only the first p entries; a caller's intercept slot after them is left for the caller
  // to fill.
  std::fill(gradient.begin(), gradient.begin() + static_cast<std::ptrdiff_t>(p), 0.0);
  // Adds the blocks by index, not in the order in which they finished, which keeps the rounding
  // the same from run to run.
  for (std::size_t k = 0; k < blocks; ++k) {
    out.loss += partial_loss[k];
    out.residual_sum += partial_residual[k];
    const double* g = partial_gradient.data() + k * p;
    for (std::size_t j = 0; j < p; ++j) gradient[j] += g[j];
  }
  return out;
}

// The bounds are tested first, so an infinity beyond a given bound is reported as out of range and
// only one that no bound catches gets the Inf message. NaN fails both comparisons and is caught by
// the last test.
Result<void, MlError> check_param_range(std::string_view name, double value, std::optional<double> minimum,
                                        std::optional<double> maximum) {
  if (minimum && value < *minimum) {
    return Err(MlError::invalid_parameter(
        std::string(name), "must be >= " + common::plain_float(*minimum) + ", got " + common::plain_float(value)));
  }
  if (maximum && value > *maximum) {
    return Err(MlError::invalid_parameter(
        std::string(name), "must be <= " + common::plain_float(*maximum) + ", got " + common::plain_float(value)));
  }
  if (std::isinf(value)) return Err(MlError::invalid_parameter(std::string(name), "must not be Inf"));
  if (std::isnan(value)) return Err(MlError::invalid_parameter(std::string(name), "must not be NaN"));
  return {};
}

Result<void, MlError> check_fit_inputs(MatrixView x, VectorView y) {
  QV_TRY(check_consistent_length(x, y));
  QV_TRY(check_finite(x));
  return check_target(y);
}

// With allow_single, one weight may stand for all samples, which centre_design reads as the weight
// of each row. Zero weights pass, even when all of them are zero.
Result<void, MlError> check_sample_weight(const std::vector<double>& weights, std::size_t n_samples,
                                          bool allow_single) {
  if (weights.size() != n_samples && !(allow_single && weights.size() == 1)) {
    return Err(MlError::dimension_mismatch(std::to_string(n_samples) + " samples",
                                           std::to_string(weights.size()) + " sample weights"));
  }
  // Finiteness comes before the sign test, since NaN < 0.0 is false and would pass there.
  QV_TRY(check_finite(VectorView(weights).as_row()));
  for (double w : weights) {
    if (w < 0.0) return Err(MlError::invalid_input("sample_weight must be non-negative"));
  }
  return {};
}

// Returns the distinct labels in ascending order: 2, 0, 2, 1 gives 0, 1, 2. Sorting must come
// first because unique drops only neighbouring repeats, and callers use the position in this list
// as the class index.
Result<std::vector<double>, MlError> extract_classes(VectorView y) {
  std::vector<double> classes = y.to_vector();
  std::stable_sort(classes.begin(), classes.end(), nan_last_less);
  // Exact equality, so labels a rounding apart stay two classes; NaNs
  // (which the fits refuse first) would each stay as one of their own.
  classes.erase(std::unique(classes.begin(), classes.end(), [](double a, double b) { return a == b; }),
                classes.end());
  if (classes.size() < 2) return Err(MlError::invalid_input("y must contain at least 2 classes"));
  return classes;
}

// Centres the target but leaves X alone: the means and row scales are recorded for the caller to
// apply. Targets 1 and 4 with weights 1 and 3 have the weighted mean 3.25, and become -2.25 and
// 0.75 * sqrt(3), about 1.30.
CentredDesign centre_design(MatrixView x, VectorView y, const std::vector<double>* weights, bool fit_intercept) {
  const std::size_t n = x.rows();
  const std::size_t p = x.cols();
  CentredDesign out;
  out.y = y.to_vector();
  out.x_mean.assign(p, 0.0);
  const bool contiguous = x.is_contiguous_row_major();
  // Rows are read in order, so a row-major X streams once.
  auto add_row = [&](std::size_t i, double w) {
    if (contiguous) {
      const double* row = x.data() + i * p;
      for (std::size_t j = 0; j < p; ++j) out.x_mean[j] += w * row[j];
    } else {
      for (std::size_t j = 0; j < p; ++j) out.x_mean[j] += w * x(i, j);
    }
  };
  if (weights != nullptr) {
    // The weighted problem is centred on the weighted means and then scaled
    // by sqrt(w_i): centring the scaled rows on their plain means would fit
    // the intercept as a column of ones in scaled space (it is sqrt(w_i)
    // there), so a constant target would not stay constant under weights.
    auto weight = [&](std::size_t i) { return weights->size() == 1 ? (*weights)[0] : (*weights)[i]; };
    if (fit_intercept && n > 0) {
      double total = 0.0;
      double y_sum = 0.0;
      for (std::size_t i = 0; i < n; ++i) {
        const double w = weight(i);
        total += w;
        y_sum += w * y[i];
        add_row(i, w);
      }
      // All weights zero: every scaled row is zero whatever the centre.
      if (total > 0.0) {
        for (double& m : out.x_mean) m /= total;
        out.y_mean = y_sum / total;
      } else {
        std::fill(out.x_mean.begin(), out.x_mean.end(), 0.0);
      }
    }
    out.row_scale.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      // Squaring a residual scaled by sqrt(w_i) brings back the factor w_i, so a plain
      // least-squares solve minimises the weighted error.
      out.row_scale[i] = std::sqrt(weight(i));
      out.y[i] = (out.y[i] - out.y_mean) * out.row_scale[i];
    }
    return out;
  }
  // Without an intercept the means stay zero and the target is returned as given.
  if (!fit_intercept || n == 0) return out;
  double y_sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    // x * 1.0 is x, so the unweighted sums are the plain ones.
    add_row(i, 1.0);
    y_sum += out.y[i];
  }
  // Divided, not multiplied by 1 / n, so that a constant column's mean is
  // exact and its centred values exactly zero.
  const double count = static_cast<double>(n);
  for (double& m : out.x_mean) m /= count;
  out.y_mean = y_sum / count;
  for (double& v : out.y) v -= out.y_mean;
  return out;
}

PreparedProblem prepare_least_squares(MatrixView x, VectorView y, const std::vector<double>* weights,
                                      bool fit_intercept) {
  CentredDesign centred = centre_design(x, y, weights, fit_intercept);
  PreparedProblem out;
  out.x = Matrix(x.rows(), x.cols());
  // The rows are written before centred is moved from, because the adjustment is taken from it.
  linalg::write_adjusted_rows(x, centred.adjustment(), 0, x.rows(), out.x.values().data(), x.cols());
  static_cast<CentredTarget&>(out) = std::move(centred);
  return out;
}

// Describes the buffer column by column, with row stride 1 and column stride rows: with 100 rows,
// element (3, 2) sits at 203. The view borrows the buffer, so this object must outlive it.
MatrixView PreparedColumns::x() const {
  if (rows == 0 || cols == 0) return MatrixView();
  auto view = MatrixView::over(std::span<const double>(values.get(), rows * cols), 0, rows, cols, 1,
                               static_cast<std::ptrdiff_t>(rows));
  return *view;  // in bounds by construction
}

// Produces the centred X in column-major order, so that each column is contiguous for a solver
// that works column by column. It takes no weights.
PreparedColumns prepare_centred_columns(MatrixView x, VectorView y, bool fit_intercept) {
  const std::size_t n = x.rows();
  const std::size_t p = x.cols();
  PreparedColumns out;
  out.rows = n;
  out.cols = p;
  // The buffer starts without values, so the blocks below must together write all n * p of them.
  out.values = uninitialised_output(n * p);
  static_cast<CentredTarget&>(out) = centre_design(x, y, nullptr, fit_intercept);
  const bool contiguous = x.is_contiguous_row_major();
  // Blocks of rows, each small enough that its reads and its column-wise
  // writes stay in cache; independent, so a large X goes out as pool tasks.
  constexpr std::size_t kBlock = 256;
  double* dst = out.values.get();
  const std::size_t blocks = (n + kBlock - 1) / kBlock;
  auto block = [&](std::size_t b) {
    const std::size_t i0 = b * kBlock;
    const std::size_t i1 = std::min(n, i0 + kBlock);
    for (std::size_t j = 0; j < p; ++j) {
      const double mean = out.x_mean[j];
      double* column = dst + j * n;
      if (contiguous) {
        // Column j of a row-major X starts at offset j, and its next value lies p further on.
        const double* source = x.data() + j;
        for (std::size_t i = i0; i < i1; ++i) column[i] = source[i * p] - mean;
      } else {
        for (std::size_t i = i0; i < i1; ++i) column[i] = x(i, j) - mean;
      }
    }
  };
  // Each value is computed on its own from one entry and one mean, so both paths write identical
  // results.
  if (blocks > 1 && n * p >= kParallelValues) {
    for_each_index(blocks, block);
  } else {
    for (std::size_t b = 0; b < blocks; ++b) block(b);
  }
  return out;
}

// Undoes the centring: with y_mean 10, column means 2 and 3 and coefficients 1.5 and 2, the
// intercept is 10 - 9 = 1.
double intercept_from_means(const CentredTarget& problem, std::span<const double> coef, bool fit_intercept) {
  if (!fit_intercept) return 0.0;
  double dot = 0.0;
  for (std::size_t j = 0; j < coef.size(); ++j) dot += problem.x_mean[j] * coef[j];
  return problem.y_mean - dot;
}

// Combines class and sample weights by multiplication, so a balanced weight of 0.5 and a sample
// weight of 3 give 1.5. The balanced weights come from the labels alone, without regard to
// sample_weight. With neither option set the result is empty, which the logistic fit passes to its
// losses as a null pointer.
Result<std::optional<std::vector<double>>, MlError> effective_sample_weights(VectorView y,
                                                                            const FitOptions& options) {
  // A single broadcast weight is refused here because the product below reads one weight per
  // sample.
  if (options.sample_weight) QV_TRY(check_sample_weight(*options.sample_weight, y.size(), false));
  if (options.class_weight != ClassWeight::Balanced) return options.sample_weight;
  std::vector<double> weights = fit_opts::balanced_sample_weights(y);
  if (options.sample_weight) {
    for (std::size_t i = 0; i < weights.size(); ++i) weights[i] *= (*options.sample_weight)[i];
  }
  return std::optional<std::vector<double>>(std::move(weights));
}

MatrixView RowMajorRows::view() const {
  if (rows == 0 || cols == 0) return MatrixView();
  return *MatrixView::row_major(std::span<const double>(data, rows * cols), rows, cols);  // in bounds by construction
}

// Borrows the caller's memory when X is already contiguous row-major and copies it otherwise; in
// the borrowed case the caller's X must outlive the result.
RowMajorRows row_major_rows(MatrixView x) {
  RowMajorRows out;
  out.rows = x.rows();
  out.cols = x.cols();
  if (x.is_contiguous_row_major()) {
    out.data = x.data();
    return out;
  }
  out.copy = x.to_matrix();
  // data points into the copy's own buffer, so it can be set only once the copy has been filled.
  out.data = out.copy.values().data();
  return out;
}

// A single NaN or infinity refuses the whole model, and the iteration count goes into the error.
// An empty span passes.
Result<void, MlError> check_finite_model(std::span<const double> values, std::uint64_t n_iter) {
  for (double v : values) {
    if (!std::isfinite(v)) return Err(MlError::convergence_failed(n_iter, "the coefficients are not finite"));
  }
  return {};
}

}  // namespace quorvel::ml::linear
