#include "ml/decomposition/frame.hpp"

#define EIGEN_USE_BLAS
#include <Eigen/Core>

#include <string>

#include "ml/core/checks.hpp"
#include "ml/core/pool.hpp"

namespace quorvel::ml::decomposition {
namespace {

using RowMajor = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

Eigen::Map<const RowMajor> map_of(const Matrix& m) {
  return {m.values().data(), static_cast<Eigen::Index>(m.rows()), static_cast<Eigen::Index>(m.cols())};
}

}  // namespace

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
  blas_in_fixed_order();
  const Matrix ca = a.is_contiguous_row_major() ? Matrix() : a.to_matrix();
  const Matrix cb = b.is_contiguous_row_major() ? Matrix() : b.to_matrix();
  Matrix out(a.rows(), b.cols());
  if (out.size() == 0 || a.cols() == 0) return out;
  const Eigen::Map<const RowMajor> ma(a.is_contiguous_row_major() ? a.data() : ca.values().data(),
                                      static_cast<Eigen::Index>(a.rows()), static_cast<Eigen::Index>(a.cols()));
  const Eigen::Map<const RowMajor> mb(b.is_contiguous_row_major() ? b.data() : cb.values().data(),
                                      static_cast<Eigen::Index>(b.rows()), static_cast<Eigen::Index>(b.cols()));
  Eigen::Map<RowMajor> o(out.values().data(), static_cast<Eigen::Index>(out.rows()),
                         static_cast<Eigen::Index>(out.cols()));
  o.noalias() = ma * mb;
  return out;
}

Matrix project(MatrixView x, std::span<const double> mean, const Matrix& components) {
  blas_in_fixed_order();
  Matrix out(x.rows(), components.rows());
  if (out.size() == 0) return out;
  if (x.cols() == 0) return out;
  const Matrix xc = centred(x, mean);
  Eigen::Map<RowMajor> o(out.values().data(), static_cast<Eigen::Index>(out.rows()),
                         static_cast<Eigen::Index>(out.cols()));
  o.noalias() = map_of(xc) * map_of(components).transpose();
  return out;
}

Result<std::size_t, MlError> positive_count(std::string_view name, std::int64_t value) {
  if (value == 0) return Err(MlError::invalid_parameter(std::string(name), "must be >= 1"));
  return check_count<std::size_t>(name, value, 1);
}

void blas_in_fixed_order() { (void)pool(); }

ParamMap empty_default_params() { return {}; }

}  // namespace quorvel::ml::decomposition
