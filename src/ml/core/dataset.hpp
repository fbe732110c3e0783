// DataSet: what transformers and pipelines pass around, a dense float64
// matrix or a compressed sparse one, each with optional feature names (one
// text per column).
//
// A SparseMatrix is made only through SparseMatrix::create, which checks its
// arrays (so to_dense never writes outside the result):
//   - indptr holds major + 1 offsets (rows for CSR, columns for CSC), starts
//     at 0, never decreases and ends at the number of stored entries;
//   - indices and values hold that many entries, every index below the
//     minor extent (columns for CSR, rows for CSC).
// A failed check is InvalidInput naming what is wrong. Duplicate entries are
// allowed; to_dense writes them in storage order, so the last one stands.
//
// Plain values, thread-compatible.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/result.hpp"
#include "ml/core/matrix.hpp"
#include "ml/core/ml_error.hpp"

namespace quorvel::ml {

enum class SparseFormat : std::uint8_t { Csr, Csc };

class SparseMatrix {
 public:
  static Result<SparseMatrix, MlError> create(SparseFormat format, std::size_t rows, std::size_t cols,
                                              std::vector<std::size_t> indptr, std::vector<std::size_t> indices,
                                              std::vector<double> values);

  SparseFormat format() const noexcept { return format_; }
  std::size_t rows() const noexcept { return rows_; }
  std::size_t cols() const noexcept { return cols_; }
  std::size_t stored() const noexcept { return values_.size(); }
  const std::vector<std::size_t>& indptr() const noexcept { return indptr_; }
  const std::vector<std::size_t>& indices() const noexcept { return indices_; }
  const std::vector<double>& values() const noexcept { return values_; }

  friend bool operator==(const SparseMatrix&, const SparseMatrix&) = default;

 private:
  SparseMatrix() = default;
  SparseFormat format_ = SparseFormat::Csr;
  std::size_t rows_ = 0;
  std::size_t cols_ = 0;
  std::vector<std::size_t> indptr_;
  std::vector<std::size_t> indices_;
  std::vector<double> values_;
};

using FeatureNames = std::optional<std::vector<std::string>>;

class DataSet {
 public:
  // Feature names, when given, must number the matrix's columns, else
  // DimensionMismatch ("{cols} feature names", "{n} feature names").
  static Result<DataSet, MlError> dense(Matrix matrix, FeatureNames names = std::nullopt);
  static Result<DataSet, MlError> sparse(SparseMatrix matrix, FeatureNames names = std::nullopt);

  bool is_dense() const noexcept { return std::holds_alternative<Matrix>(data_); }
  bool is_sparse() const noexcept { return !is_dense(); }
  std::size_t rows() const noexcept;
  std::size_t cols() const noexcept;
  const FeatureNames& feature_names() const noexcept { return names_; }
  // The dense matrix, or nullptr for a sparse set (and the reverse).
  const Matrix* dense_matrix() const noexcept { return std::get_if<Matrix>(&data_); }
  const SparseMatrix* sparse_matrix() const noexcept { return std::get_if<SparseMatrix>(&data_); }

  // The view of a dense set; a sparse one gives InvalidInput "expected dense
  // dataset, got sparse — call to_dense() first".
  Result<MatrixView, MlError> require_dense() const;
  // A new dense set with a copy of the names: a dense set is copied; a
  // sparse one becomes a zero matrix of its shape with every stored entry
  // written at its place. A shape too large for a dense matrix is refused
  // first (check_dense_size), before anything is allocated.
  Result<DataSet, MlError> to_dense() const;

  friend bool operator==(const DataSet&, const DataSet&) = default;

 private:
  DataSet(std::variant<Matrix, SparseMatrix> data, FeatureNames names)
      : data_(std::move(data)), names_(std::move(names)) {}
  std::variant<Matrix, SparseMatrix> data_;
  FeatureNames names_;
};

}  // namespace quorvel::ml
