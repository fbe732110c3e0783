// Shared helpers of the kernel support-vector machine tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/result.hpp"
#include "ml/core/matrix.hpp"
#include "ml/core/ml_error.hpp"
#include "support/ml/matrices.hpp"

namespace quorvel::ml::svm::testing {

using ml::testing::matrix_of;
using ml::testing::random_matrix;

template <class T>
std::string error_text(const Result<T, MlError>& r) {
  return r.ok() ? std::string("answered") : r.error().to_string();
}

template <class T>
T value_of(Result<T, MlError> r) {
  EXPECT_TRUE(r.ok()) << error_text(r);
  if (!r.ok()) return T{};
  return std::move(r).value();
}

// Forty rows of two features on a sine and cosine walk, labelled by a line
// with every seventh label flipped (so some multipliers end at C), and a
// smooth target for the regressors.
inline Matrix walk_features() {
  Matrix x(40, 2);
  for (std::size_t i = 0; i < 40; ++i) {
    x(i, 0) = std::sin(static_cast<double>(i) * 0.7) * 2;
    x(i, 1) = std::cos(static_cast<double>(i) * 1.3) * 1.5;
  }
  return x;
}

inline std::vector<double> walk_labels(const Matrix& x) {
  std::vector<double> y(x.rows());
  for (std::size_t i = 0; i < x.rows(); ++i) {
    const bool above = x(i, 0) + 0.5 * x(i, 1) > 0.3;
    y[i] = above != (i % 7 == 0) ? 1.0 : 0.0;
  }
  return y;
}

inline std::vector<double> walk_targets(const Matrix& x) {
  std::vector<double> y(x.rows());
  for (std::size_t i = 0; i < x.rows(); ++i) y[i] = std::sin(x(i, 0)) + 0.3 * x(i, 1);
  return y;
}

}  // namespace quorvel::ml::svm::testing
