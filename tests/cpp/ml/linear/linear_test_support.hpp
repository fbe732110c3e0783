// What the linear-model tests share: error texts, fitting through the boxed
// interface and reading the fitted record back, and a small regression set.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "ml/core/estimator.hpp"
#include "ml/core/ml_error.hpp"
#include "ml/linear/estimators.hpp"
#include "support/ml/matrices.hpp"

namespace quorvel::ml::linear::testing {

using ml::testing::matrix_of;
using ml::testing::random_matrix;

// The error text of a result, or "answered" when it holds a value.
template <class T>
std::string error_text(const Result<T, MlError>& r) {
  return r.ok() ? std::string("answered") : r.error().to_string();
}

// The fitted record behind a boxed model (which must be of that type).
template <class Fitted>
const Fitted& fitted_record(const DynFittedModel& model) {
  return dynamic_cast<const FittedLinearModel<Fitted>&>(model).model();
}

// y = X true_coef + intercept + a small deterministic wobble.
inline std::vector<double> linear_targets(const Matrix& x, const std::vector<double>& coef, double intercept,
                                          double noise = 0.01) {
  std::vector<double> y(x.rows(), intercept);
  for (std::size_t i = 0; i < x.rows(); ++i) {
    for (std::size_t j = 0; j < x.cols(); ++j) y[i] += x(i, j) * coef[j];
    y[i] += noise * std::sin(3.0 * static_cast<double>(i));
  }
  return y;
}

inline void expect_near_vector(const std::vector<double>& got, const std::vector<double>& want, double tol) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], tol) << "at " << i;
}

}  // namespace quorvel::ml::linear::testing
