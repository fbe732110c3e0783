// What the profiling tests share.
#pragma once

#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "ml/core/matrix.hpp"
#include "ml/core/ml_error.hpp"

namespace quorvel::ml::profiling::testing {

// The error text of a result, or "answered" when it holds a value.
template <class T>
std::string error_text(const Result<T, MlError>& r) {
  return r.ok() ? std::string("answered") : r.error().to_string();
}

// A row-major matrix from its rows.
inline Matrix rows_of(const std::vector<std::vector<double>>& rows) {
  const std::size_t c = rows.empty() ? 0 : rows[0].size();
  std::vector<double> values;
  for (const auto& r : rows) values.insert(values.end(), r.begin(), r.end());
  return *Matrix::from_values(rows.size(), c, std::move(values));
}

// A matrix from its columns.
inline Matrix columns_of(const std::vector<std::vector<double>>& cols) {
  const std::size_t r = cols.empty() ? 0 : cols[0].size();
  Matrix m(r, cols.size());
  for (std::size_t j = 0; j < cols.size(); ++j) {
    for (std::size_t i = 0; i < r; ++i) m(i, j) = cols[j][i];
  }
  return m;
}

// Bit-for-bit equality, so NaN equals NaN of the same pattern.
inline bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }
inline bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!same_bits(a[i], b[i])) return false;
  }
  return true;
}
inline bool same_bits(const std::optional<double>& a, const std::optional<double>& b) {
  return a.has_value() == b.has_value() && (!a || same_bits(*a, *b));
}

}  // namespace quorvel::ml::profiling::testing
