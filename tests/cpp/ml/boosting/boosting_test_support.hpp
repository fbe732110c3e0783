// What the boosting tests share: error texts, arenas, small data sets.
#pragma once

#include <gtest/gtest.h>
#include <oneapi/tbb/task_arena.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "ml/core/matrix.hpp"
#include "ml/core/ml_error.hpp"
#include "support/ml/matrices.hpp"

namespace quorvel::ml::boosting::testing {

using ml::testing::matrix_of;
using ml::testing::random_matrix;

template <class T>
std::string error_text(const Result<T, MlError>& r) {
  // The fixed word for success means an expected refusal that does not come shows up as a plain
  // text mismatch.
  return r.ok() ? std::string("answered") : r.error().to_string();
}

template <class T>
T value_of(Result<T, MlError> r) {
  EXPECT_TRUE(r.ok()) << error_text(r);
  // EXPECT only records the failure and runs on, so an empty T stands in for the missing value; T
  // must be default-constructible.
  if (!r.ok()) return T{};
  return std::move(r).value();
}

template <class Fn>
auto in_arena(int threads, Fn&& fn) {
  // The arena caps how many threads parallel work started inside fn may use, so one fit can be
  // repeated at different widths.
  tbb::task_arena arena(threads);
  return arena.execute(std::forward<Fn>(fn));
}

// A smooth target of the first three columns.
inline std::vector<double> smooth_target(const Matrix& x) {
  std::vector<double> y(x.rows());
  for (std::size_t i = 0; i < x.rows(); ++i) {
    y[i] = std::sin(3 * x(i, 0)) + x(i, 1) * x(i, 1) + (x.cols() > 2 ? 0.5 * x(i, 2) : 0.0);
  }
  return y;
}

inline double r2(const std::vector<double>& p, const std::vector<double>& y) {
  double mean = 0, ss_res = 0, ss_tot = 0;
  for (double v : y) mean += v / static_cast<double>(y.size());
  for (std::size_t i = 0; i < y.size(); ++i) {
    ss_res += (y[i] - p[i]) * (y[i] - p[i]);
    ss_tot += (y[i] - mean) * (y[i] - mean);
  }
  // 1 is a perfect fit and 0 is no better than predicting the mean. A constant y makes ss_tot 0,
  // so y must vary.
  return 1 - ss_res / ss_tot;
}

}  // namespace quorvel::ml::boosting::testing
