#include "ml/decomposition/frame.hpp"

#include <algorithm>
#include <memory>
#include <string>

#include "ml/core/checks.hpp"
#include "ml/core/pool.hpp"
#include "ml/linalg/blas.hpp"

namespace quorvel::ml::decomposition {

MlError unfitted_transform_error() {
  return MlError::not_fitted_text("transformer has not been fitted \u2014 call dyn_fit_transform first");
}

Result<void, MlError> check_features(std::size_t expected, std::size_t got) {
  if (expected == got) return {};
  return Err(MlError::dimension_mismatch(std::to_string(expected) + " features", std::to_string(got) + " features"));
}

std::vector<double> column_means(MatrixView x) {
  std::vector<double> mean(x.cols(), 0.0);
  if (x.rows() == 0) return mean;
  for (std::size_t i = 0; i < x.rows(); ++i) {
    for (std::size_t j = 0; j < x.cols(); ++j) mean[j] += x(i, j);
  }
  const double n = static_cast<double>(x.rows());
  for (double& m : mean) m /= n;
  return mean;
}

Matrix centred(MatrixView x, std::span<const double> mean) {
  Matrix out(x.rows(), x.cols());
  for (std::size_t i = 0; i < x.rows(); ++i) {
    double* row = out.values().data() + i * x.cols();
    for (std::size_t j = 0; j < x.cols(); ++j) row[j] = x(i, j) - (mean.empty() ? 0.0 : mean[j]);
  }
  return out;
}

Matrix multiply(MatrixView a, MatrixView b) {
  return linalg::blas::product(a, b);
}

Matrix project(MatrixView x, std::span<const double> mean, const Matrix& components) {
  const std::size_t n = x.rows();
  const std::size_t p = x.cols();
  const std::size_t k = components.rows();
  if (n == 0 || k == 0 || p == 0) return Matrix(n, k);
  // Blocks of rows, a count fixed by n alone, each centred and multiplied
  // on the pool: a row's product does not depend on the block it is in, so
  // the result is that of one product of the whole, without a serial pass
  // over a full centred copy. The scratch is taken (unfilled) before any
  // block runs, since pool pieces may not throw.
  constexpr std::size_t kBlockRows = 1024;
  const std::unique_ptr<double[]> scratch(new double[n * p]);
  Matrix out(n, k);
  const MatrixView ct = components.view().transposed();
  const std::span<double> values = out.values();
  for_each_index((n + kBlockRows - 1) / kBlockRows, [&](std::size_t b) {
    const std::size_t i0 = b * kBlockRows;
    const std::size_t rows = std::min(kBlockRows, n - i0);
    double* block = scratch.get() + i0 * p;
    for (std::size_t i = 0; i < rows; ++i) {
      double* row = block + i * p;
      for (std::size_t j = 0; j < p; ++j) row[j] = x(i0 + i, j) - (mean.empty() ? 0.0 : mean[j]);
    }
    // The block's own span: its size is rows * p, so the view is always made.
    const auto xb = MatrixView::row_major(std::span<const double>(block, rows * p), rows, p);
    linalg::blas::gemm_into(*xb, ct, 1.0, 0.0, values.subspan(i0 * k, rows * k));
  });
  return out;
}

Result<std::size_t, MlError> positive_count(std::string_view name, std::int64_t value) {
  if (value == 0) return Err(MlError::invalid_parameter(std::string(name), "must be >= 1"));
  return check_count<std::size_t>(name, value, 1);
}

void blas_in_fixed_order() { (void)pool(); }

ParamMap empty_default_params() { return {}; }

}  // namespace quorvel::ml::decomposition
