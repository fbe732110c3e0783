#include "ml/decomposition/frame.hpp"

#define EIGEN_USE_BLAS
#include <Eigen/Core>

#include <string>

#include "ml/core/checks.hpp"
#include "ml/core/pool.hpp"

namespace quorvel::ml::decomposition {
namespace {

using RowMajor = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

using ColMajor = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::ColMajor>;

// Calls f with an Eigen map of the view: in place when it is row-major or
// column-major with no gaps, else of a row-major copy kept in `store`.
template <class F>
void with_map(MatrixView v, Matrix& store, F&& f) {
  const auto rows = static_cast<Eigen::Index>(v.rows());
  const auto cols = static_cast<Eigen::Index>(v.cols());
  if (v.is_contiguous_row_major()) {
    f(Eigen::Map<const RowMajor>(v.data(), rows, cols));
  } else if (v.transposed().is_contiguous_row_major()) {
    f(Eigen::Map<const ColMajor>(v.data(), rows, cols));
  } else {
    store = v.to_matrix();
    f(Eigen::Map<const RowMajor>(store.values().data(), rows, cols));
  }
}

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
  Matrix out(a.rows(), b.cols());
  if (out.size() == 0 || a.cols() == 0) return out;
  Eigen::Map<RowMajor> o(out.values().data(), static_cast<Eigen::Index>(out.rows()),
                         static_cast<Eigen::Index>(out.cols()));
  // Row-major views and transposed row-major views (column-major) are read
  // in place; any other layout is copied first.
  Matrix store_a, store_b;
  with_map(a, store_a, [&](const auto& ma) { with_map(b, store_b, [&](const auto& mb) { o.noalias() = ma * mb; }); });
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
