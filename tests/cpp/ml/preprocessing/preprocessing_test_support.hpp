// What the preprocessing tests share.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "ml/core/dataset.hpp"
#include "ml/core/matrix.hpp"
#include "ml/core/ml_error.hpp"
#include "support/ml/matrices.hpp"

namespace quorvel::ml::preprocessing::testing {

using ml::testing::expect_near_matrix;
using ml::testing::matrix_of;

// The error text of a result, or "answered" when it holds a value.
template <class T>
std::string error_text(const Result<T, MlError>& r) {
  // error() is read just when there is no value, so an unexpected success shows up as a readable
  // text mismatch.
  return r.ok() ? std::string("answered") : r.error().to_string();
}

inline std::vector<double> column(MatrixView m, std::size_t j) {
  std::vector<double> out(m.rows());
  for (std::size_t i = 0; i < m.rows(); ++i) out[i] = m(i, j);
  return out;
}

inline std::vector<double> row(MatrixView m, std::size_t i) {
  std::vector<double> out(m.cols());
  for (std::size_t j = 0; j < m.cols(); ++j) out[j] = m(i, j);
  return out;
}

// Unlike ==, this tells 0.0 from -0.0 and accepts a NaN that has the same bits.
inline bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

// The matrix is taken by value, so an lvalue argument is copied and the caller can still compare
// against it. Names, when given, are one per column.
inline DataSet dense(Matrix m, FeatureNames names = std::nullopt) { return *DataSet::dense(std::move(m), std::move(names)); }

}  // namespace quorvel::ml::preprocessing::testing
