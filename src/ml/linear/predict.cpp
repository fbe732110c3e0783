/*
 * Computes predictions of fitted linear models. Both linear_predict and linear_decision_function
 * check the column count, fill a buffer with the intercept and let add_product add the
 * matrix-vector product on top. add_product picks its method from the size and memory layout of X.
 * Regressors return that buffer directly, while the ridge classifier builds one score column per
 * coefficient row and turns the scores into labels.
 */
#include "ml/linear/predict.hpp"

#define EIGEN_USE_BLAS
#include <Eigen/Core>

#include <algorithm>
#include <string>

#include "ml/core/cpu_clones.hpp"
#include "ml/core/pool.hpp"

namespace quorvel::ml::linear {
namespace {

// Rows per pool task, and the size below which one thread does it all.
constexpr std::size_t kRowsPerTask = 2048;
// 262144 values, compared with the size of the whole matrix and not its row count: 10000 rows of
// 30 columns go to the pool, 10000 rows of 20 do not.
constexpr std::size_t kParallelValues = std::size_t{1} << 18;

// out[i] += row i . w over contiguous rows; four partial sums combined in a
// fixed order, so a row's value never depends on how rows were split.
QUORVEL_ML_AVX2_CLONES void add_row_dots(const double* x, std::size_t rows,
                                                                    std::size_t cols, const double* w,
                                                                    double* out) {
  for (std::size_t i = 0; i < rows; ++i) {
    const double* row = x + i * cols;
    double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    std::size_t j = 0;
    // With 10 columns, two rounds cover columns 0 to 7 and the tail loop below adds 8 and 9.
    for (; j + 4 <= cols; j += 4) {
      s0 += row[j] * w[j];
      s1 += row[j + 1] * w[j + 1];
      s2 += row[j + 2] * w[j + 2];
      s3 += row[j + 3] * w[j + 3];
    }
    // Floating-point addition is not associative, so regrouping these sums may change the last
    // bits of predictions.
    double s = (s0 + s2) + (s1 + s3);
    for (; j < cols; ++j) s += row[j] * w[j];
    out[i] += s;
  }
}

using RowMajor = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using ColMajor = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::ColMajor>;

Result<void, MlError> check_features(MatrixView x, std::size_t n_features) {
  if (x.cols() == n_features) return {};
  return Err(MlError::dimension_mismatch(std::to_string(n_features) + " features",
                                         std::to_string(x.cols()) + " features"));
}

// out += x w, out already holding the intercept: one gemv with beta 1.
void add_product(MatrixView x, std::span<const double> w, std::span<double> out) {
  const auto rows = static_cast<Eigen::Index>(x.rows());
  const auto cols = static_cast<Eigen::Index>(x.cols());
  // An empty product adds nothing: with no columns, every prediction stays at the intercept.
  if (rows == 0 || cols == 0) return;
  const Eigen::Map<const Eigen::VectorXd> wv(w.data(), cols);
  Eigen::Map<Eigen::VectorXd> o(out.data(), rows);
  if (x.is_contiguous_row_major() && x.size() >= kParallelValues) {
    // A large product is memory-bound: fixed row ranges as pool tasks.
    const std::size_t n = x.rows();
    const std::size_t p = x.cols();
    // Rounded up so that a short last block gets its own task: 5000 rows make 3 tasks, the last
    // covering rows 4096 to 4999.
    const std::size_t tasks = (n + kRowsPerTask - 1) / kRowsPerTask;
    for_each_index(tasks, [&](std::size_t t) {
      const std::size_t r0 = t * kRowsPerTask;
      const std::size_t r1 = std::min(n, r0 + kRowsPerTask);
      // Each task writes only its own rows of out, so the tasks need no locking.
      add_row_dots(x.data() + r0 * p, r1 - r0, p, w.data(), out.data() + r0);
    });
  } else if (x.is_contiguous_row_major()) {
    // noalias drops Eigen's temporary, which requires that out overlap neither X nor w; the
    // callers here pass a buffer of their own.
    o.noalias() += Eigen::Map<const RowMajor>(x.data(), rows, cols) * wv;
  } else if (x.transposed().is_contiguous_row_major()) {
    // A transpose that is contiguous row-major means X itself is column-major, so the same data is
    // mapped with the original shape.
    o.noalias() += Eigen::Map<const ColMajor>(x.data(), rows, cols) * wv;
  } else {
    for (std::size_t i = 0; i < x.rows(); ++i) {
      double s = 0.0;
      for (std::size_t j = 0; j < x.cols(); ++j) s += x(i, j) * w[j];
      out[i] += s;
    }
  }
}

}  // namespace

Result<std::vector<double>, MlError> linear_predict(MatrixView x, std::span<const double> coef, double intercept) {
  // This must come before the product, which takes its column count from X and would read past the
  // end of a shorter coef.
  QV_TRY(check_features(x, coef.size()));
  std::vector<double> out(x.rows(), intercept);
  add_product(x, coef, out);
  return out;
}

// Needs one intercept per row of coef. Each coefficient row is copied into a contiguous buffer,
// since add_product takes a span, and the product is then copied into its score column.
Result<Matrix, MlError> linear_decision_function(MatrixView x, MatrixView coef, std::span<const double> intercept) {
  QV_TRY(check_features(x, coef.cols()));
  const std::size_t k = coef.rows();
  Matrix scores(x.rows(), k);
  std::vector<double> column(x.rows());
  std::vector<double> row(coef.cols());
  for (std::size_t j = 0; j < k; ++j) {
    for (std::size_t c = 0; c < coef.cols(); ++c) row[c] = coef(j, c);
    // The column buffer is reused, so refilling it also wipes the previous row's scores.
    std::fill(column.begin(), column.end(), intercept[j]);
    add_product(x, row, column);
    for (std::size_t i = 0; i < x.rows(); ++i) scores(i, j) = column[i];
  }
  return scores;
}

std::vector<double> classify_from_scores(MatrixView scores, std::span<const double> classes) {
  std::vector<double> out(scores.rows());
  if (scores.cols() == 1) {
    for (std::size_t i = 0; i < scores.rows(); ++i) out[i] = scores(i, 0) >= 0.0 ? classes[1] : classes[0];
    return out;
  }
  for (std::size_t i = 0; i < scores.rows(); ++i) {
    std::size_t best = 0;
    for (std::size_t j = 1; j < scores.cols(); ++j) {
      // Scores 0.2, 0.7, 0.7 select index 2. A NaN in a later column is never selected, because
      // the comparison is false.
      if (scores(i, j) >= scores(i, best)) best = j;
    }
    out[i] = classes[best];
  }
  return out;
}

Result<std::vector<double>, MlError> predict(const FittedLinearRegression& model, MatrixView x) {
  return linear_predict(x, model.coef, model.intercept);
}
Result<std::vector<double>, MlError> predict(const FittedRidge& model, MatrixView x) {
  return linear_predict(x, model.coef, model.intercept);
}
Result<std::vector<double>, MlError> predict(const FittedRidgeCV& model, MatrixView x) {
  return linear_predict(x, model.coef, model.intercept);
}
Result<std::vector<double>, MlError> predict(const FittedElasticNet& model, MatrixView x) {
  return linear_predict(x, model.coef, model.intercept);
}
// The number of coefficient rows decides the rule: one row gives a single score tested against
// zero, several give a choice of the highest. The rows must follow the order of classes.
Result<std::vector<double>, MlError> predict(const FittedRidgeClassifier& model, MatrixView x) {
  QV_TRY_ASSIGN(Matrix scores, linear_decision_function(x, model.coef, model.intercept));
  return classify_from_scores(scores, model.classes);
}

}  // namespace quorvel::ml::linear
