#include "ml/decomposition/frame.hpp"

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
  if (x.rows() == 0 || components.rows() == 0 || x.cols() == 0) return Matrix(x.rows(), components.rows());
  const Matrix xc = centred(x, mean);
  return multiply(xc, components.view().transposed());
}

Result<std::size_t, MlError> positive_count(std::string_view name, std::int64_t value) {
  if (value == 0) return Err(MlError::invalid_parameter(std::string(name), "must be >= 1"));
  return check_count<std::size_t>(name, value, 1);
}

void blas_in_fixed_order() { (void)pool(); }

ParamMap empty_default_params() { return {}; }

}  // namespace quorvel::ml::decomposition
