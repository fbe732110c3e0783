/*
 * Rescales rows to unit norm and turns entries into 0 or 1, with nothing carried over from one
 * call to the next. The typed transforms build a new matrix. The DataSet entry points go through
 * two shared templates, which take the dense view, run the same typed transform and wrap its
 * result.
 */
#include "ml/preprocessing/row_transforms.hpp"

#include <cmath>

#include "ml/preprocessing/dyn_forms.hpp"
#include "ml/core/output_buffer.hpp"

namespace quorvel::ml::preprocessing {
namespace {

// The row {3, -4} gives 7 for L1, 5 for L2 and 4 for Max.
double row_norm(const double* row, std::size_t cols, NormKind kind) noexcept {
  switch (kind) {
    case NormKind::L1: {
      double s = -0.0;
      for (std::size_t j = 0; j < cols; ++j) s += std::fabs(row[j]);
      return s;
    }
    case NormKind::L2: {
      double s = -0.0;
      for (std::size_t j = 0; j < cols; ++j) s += row[j] * row[j];
      return std::sqrt(s);
    }
    case NormKind::Max: {
      double m = 0.0;
      for (std::size_t j = 0; j < cols; ++j) {
        const double a = std::fabs(row[j]);
        if (a > m) m = a;  // a NaN magnitude never compares greater
      }
      return m;
    }
  }
  return 0.0;
}

template <class Self>
Result<DataSet, MlError> transform_set(const Self& self, const DataSet& x) {
  QV_TRY_ASSIGN(const MatrixView view, x.require_dense());
  return detail::output_set(self.transform(view), x, detail::Names::Kept);
}

template <class Self>
Result<FitTransformResult, MlError> fit_transform_set(const Self& self, const DataSet& x) {
  // A set without a dense view ends here with its error, before the copy of the transformer is
  // made.
  QV_TRY_ASSIGN(DataSet out, transform_set(self, x));
  return FitTransformResult{std::make_unique<Self>(self), std::move(out)};
}

}  // namespace

Matrix Normalizer::transform(MatrixView x) const {
  if (x.is_contiguous_row_major()) {
    // Written straight from the input: a copy first would zero and fill the
    // whole output before the pass that divides it.
    const std::size_t cols = x.cols();
    std::vector<double> values = output_room(x.size());
    for (std::size_t i = 0; i < x.rows(); ++i) {
      const double* row = x.data() + i * cols;
      const double norm = row_norm(row, cols, norm_);
      // This is false for a NaN norm too, which sends the row to the copying branch.
      if (norm > 0.0) {
        for (std::size_t j = 0; j < cols; ++j) values.push_back(row[j] / norm);
      } else {
        // The row must still be written, or later rows would move up and the count would fall
        // short of rows * cols.
        values.insert(values.end(), row, row + cols);
      }
    }
    // Each row appended exactly cols values, so the size matches the shape and the result is
    // unwrapped without a test.
    return std::move(*Matrix::from_values(x.rows(), cols, std::move(values)));
  }
  // Other layouts are copied first and then divided in place, each norm being taken before its row
  // changes.
  Matrix out = x.to_matrix();
  const std::size_t cols = out.cols();
  double* data = out.values().data();
  for (std::size_t i = 0; i < out.rows(); ++i) {
    double* row = data + i * cols;
    const double norm = row_norm(row, cols, norm_);
    // Written as a negation so that NaN is skipped as well, which norm <= 0.0 would miss.
    if (!(norm > 0.0)) continue;
    for (std::size_t j = 0; j < cols; ++j) row[j] /= norm;
  }
  return out;
}

Matrix Binarizer::transform(MatrixView x) const {
  std::vector<double> values = output_room(x.size());
  for (std::size_t i = 0; i < x.rows(); ++i) {
    // With threshold 0, the row {-1, 0, 2} becomes {0, 0, 1}.
    for (std::size_t j = 0; j < x.cols(); ++j) values.push_back(x(i, j) > threshold_ ? 1.0 : 0.0);
  }
  return std::move(*Matrix::from_values(x.rows(), x.cols(), std::move(values)));
}

Result<FitTransformResult, MlError> Normalizer::dyn_fit_transform(const DataSet& x, std::optional<VectorView>) const {
  return fit_transform_set(*this, x);
}
Result<DataSet, MlError> Normalizer::dyn_transform(const DataSet& x) const { return transform_set(*this, x); }
std::unique_ptr<DynTransformer> Normalizer::clone_box() const { return std::make_unique<Normalizer>(*this); }

Result<FitTransformResult, MlError> Binarizer::dyn_fit_transform(const DataSet& x, std::optional<VectorView>) const {
  return fit_transform_set(*this, x);
}
Result<DataSet, MlError> Binarizer::dyn_transform(const DataSet& x) const { return transform_set(*this, x); }
std::unique_ptr<DynTransformer> Binarizer::clone_box() const { return std::make_unique<Binarizer>(*this); }

}  // namespace quorvel::ml::preprocessing
