// What the text tests share: error texts and dense reading of CSR results.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "ml/core/dataset.hpp"
#include "ml/core/ml_error.hpp"

namespace quorvel::ml::text::testing {

// The error text of a result, or "answered" when it holds a value.
template <class T>
std::string error_text(const Result<T, MlError>& r) {
  return r.ok() ? std::string("answered") : r.error().to_string();
}

// Row i of a CSR matrix as (column, value) pairs, in stored order.
inline std::vector<std::pair<std::size_t, double>> row_entries(const SparseMatrix& m, std::size_t i) {
  std::vector<std::pair<std::size_t, double>> out;
  for (std::size_t k = m.indptr()[i]; k < m.indptr()[i + 1]; ++k) out.emplace_back(m.indices()[k], m.values()[k]);
  return out;
}

// The matrix as rows of dense values.
inline std::vector<std::vector<double>> dense_rows(const SparseMatrix& m) {
  std::vector<std::vector<double>> out(m.rows(), std::vector<double>(m.cols(), 0.0));
  for (std::size_t i = 0; i < m.rows(); ++i) {
    for (const auto& [j, v] : row_entries(m, i)) out[i][j] += v;
  }
  return out;
}

// Every row's columns strictly ascending and below the column count.
inline bool rows_ascending(const SparseMatrix& m) {
  for (std::size_t i = 0; i < m.rows(); ++i) {
    const auto row = row_entries(m, i);
    for (std::size_t k = 0; k < row.size(); ++k) {
      if (row[k].first >= m.cols()) return false;
      if (k > 0 && row[k].first <= row[k - 1].first) return false;
    }
  }
  return true;
}

}  // namespace quorvel::ml::text::testing
