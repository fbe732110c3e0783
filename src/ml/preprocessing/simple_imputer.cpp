/*
 * Learns one replacement number per column and writes it over the missing entries of any later
 * matrix with the same column count. Fitting splits the input into per-column vectors of present
 * values, reduces each by the chosen strategy and hands the results to an immutable fitted object.
 * Transforming then needs only those numbers, the marker and the indicator flag, so the training
 * data is not kept.
 */
#include "ml/preprocessing/simple_imputer.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <string>

#include "ml/core/checks.hpp"
#include "ml/preprocessing/dyn_forms.hpp"
#include "ml/core/output_buffer.hpp"
#include "ml/preprocessing/percentile.hpp"

namespace quorvel::ml::preprocessing {
namespace {

MlError all_missing(std::size_t j) {
  return MlError::invalid_input("all values in feature " + std::to_string(j) + " are missing");
}

// The present entries of every column, each in row order, read in one pass
// over the rows.
std::vector<std::vector<double>> present_columns(MatrixView x, double marker) {
  std::vector<std::vector<double>> cols(x.cols());
  for (std::size_t i = 0; i < x.rows(); ++i) {
    for (std::size_t j = 0; j < x.cols(); ++j) {
      const double v = x(i, j);
      if (!is_missing(v, marker)) cols[j].push_back(v);
    }
  }
  return cols;
}

double mean_of(const std::vector<double>& v) {
  // Negative zero is the exact identity of addition: a column holding only -0.0 sums to -0.0,
  // where a start of 0.0 would turn it into 0.0.
  double s = -0.0;
  for (double x : v) s += x;
  return s / static_cast<double>(v.size());
}

// Needs a non-empty v, which fit ensures. Five values take position 2; for {1, 9, 3, 5} positions
// 1 and 2 of the ascending order are 3 and 5, giving 4.
double median_of(std::vector<double>& v) {
  const std::size_t c = v.size();
  if (c % 2 == 1) return detail::select_positions(v, {c / 2})[0];
  const std::vector<double> mid = detail::select_positions(v, {c / 2 - 1, c / 2});
  return (mid[0] + mid[1]) * 0.5;
}

// Ascending with -0.0 before 0.0, so bit-identical values sit together and
// the first of the tied most frequent is the smallest (NaN never reaches it).
bool signed_zero_less(double a, double b) noexcept {
  return a < b || (a == b && std::signbit(a) && !std::signbit(b));
}

double most_frequent_of(std::vector<double>& v) {
  std::sort(v.begin(), v.end(), signed_zero_less);
  double best = v[0];
  std::size_t best_count = 0;
  // Walks the sorted values one run at a time, i at the run's start and k just past its end. {2,
  // 1, 2, 1, 3} sorts to 1, 1, 2, 2, 3: the run of 1 sets the count to 2, the run of 2 only equals
  // it, and 1 is returned.
  for (std::size_t i = 0; i < v.size();) {
    std::size_t k = i + 1;
    while (k < v.size() && std::bit_cast<std::uint64_t>(v[k]) == std::bit_cast<std::uint64_t>(v[i])) ++k;
    if (k - i > best_count) {  // strictly more: the smaller tied value stays
      best_count = k - i;
      best = v[i];
    }
    i = k;
  }
  return best;
}

detail::Names names_for(bool with_indicator) { return with_indicator ? detail::Names::Dropped : detail::Names::Kept; }

}  // namespace

Result<FittedSimpleImputer, MlError> SimpleImputer::fit(MatrixView x) const {
  const double marker = params_.missing_marker;
  if (params_.strategy == ImputeStrategy::Constant) {
    return FittedSimpleImputer(std::vector<double>(x.cols(), params_.fill_value), marker, params_.with_indicator);
  }
  std::vector<std::vector<double>> cols = present_columns(x, marker);
  std::vector<double> fill(x.cols());
  for (std::size_t j = 0; j < cols.size(); ++j) {
    std::vector<double>& v = cols[j];
    // Must come before the switch, since the mean divides by the size and the mode reads v[0].
    if (v.empty()) return Err(all_missing(j));
    // With a NaN marker the NaNs were already dropped as missing. With another marker they are
    // still in v, where they would spoil the sum and break the ordering that std::sort relies on.
    if (!std::isnan(marker)) {
      QV_TRY(check_no_nan(*VectorView::over(v, 0, v.size(), 1)));
    }
    switch (params_.strategy) {
      case ImputeStrategy::Mean: fill[j] = mean_of(v); break;
      case ImputeStrategy::Median: fill[j] = median_of(v); break;
      case ImputeStrategy::MostFrequent: fill[j] = most_frequent_of(v); break;
      case ImputeStrategy::Constant: break;
    }
    // Swapping with an empty vector releases the memory at once, whereas clear() would keep the
    // capacity until the loop ends.
    std::vector<double>().swap(v);  // the column's copy is done with
  }
  return FittedSimpleImputer(std::move(fill), marker, params_.with_indicator);
}

Result<FitTransformed<FittedSimpleImputer>, MlError> SimpleImputer::fit_transform(MatrixView x) const {
  QV_TRY_ASSIGN(FittedSimpleImputer fitted, fit(x));
  QV_TRY_ASSIGN(Matrix out, fitted.transform(x));
  return FitTransformed<FittedSimpleImputer>{std::move(fitted), std::move(out)};
}

Result<Matrix, MlError> FittedSimpleImputer::transform(MatrixView x) const {
  QV_TRY(detail::check_features(n_features(), x.cols()));
  const std::size_t rows = x.rows(), n = x.cols();
  const std::size_t width = with_indicator_ ? 2 * n : n;
  if (with_indicator_) QV_TRY(check_dense_size(rows, width));
  std::vector<double> values = output_room(rows * width);
  for (std::size_t i = 0; i < rows; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      const double v = x(i, j);
      values.push_back(is_missing(v, missing_marker_) ? fill_values_[j] : v);
    }
    // The flags follow the filled values within the same row, because the buffer is row-major.
    // With fills {2, 7}, the row {missing, 5} becomes 2, 5, 1, 0.
    if (with_indicator_) {
      for (std::size_t j = 0; j < n; ++j) values.push_back(is_missing(x(i, j), missing_marker_) ? 1.0 : 0.0);
    }
  }
  return std::move(*Matrix::from_values(rows, width, std::move(values)));
}

QV_ML_DEFINE_SLOTS(SimpleImputer, FittedSimpleImputer, names_for(with_indicator()))

}  // namespace quorvel::ml::preprocessing
