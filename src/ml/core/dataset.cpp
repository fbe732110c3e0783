/*
 * Checks compressed arrays and feature names once, when a value is made, so that later reads can
 * index without checking. Both DataSet factories pass through check_names before reaching the
 * private constructor, and the accessors then pick whichever of the two matrix kinds is held. CSR
 * and CSC share one path by speaking of a major dimension, which indptr divides, and a minor one,
 * which indices point into.
 */
#include "ml/core/dataset.hpp"

#include <limits>
#include <string>

#include "ml/core/checks.hpp"

namespace quorvel::ml {
namespace {

std::string text(std::size_t n) { return std::to_string(n); }

Result<void, MlError> check_names(const FeatureNames& names, std::size_t cols) {
  // Absent names pass, but a list that is present and empty counts as zero names and fits only a
  // matrix without columns.
  if (names && names->size() != cols) {
    return Err(MlError::dimension_mismatch(text(cols) + " feature names", text(names->size()) + " feature names"));
  }
  return {};
}

}  // namespace

Result<SparseMatrix, MlError> SparseMatrix::create(SparseFormat format, std::size_t rows, std::size_t cols,
                                                   std::vector<std::size_t> indptr, std::vector<std::size_t> indices,
                                                   std::vector<double> values) {
  const bool csr = format == SparseFormat::Csr;
  const std::size_t major = csr ? rows : cols;
  const std::size_t minor = csr ? cols : rows;
  const char* major_name = csr ? "rows" : "columns";
  // The maximum is tested first because major + 1 would wrap to 0 and an empty indptr would then
  // match. Past this check indptr has at least one element, which front() and back() below rely
  // on.
  if (major == std::numeric_limits<std::size_t>::max() || indptr.size() != major + 1) {
    return Err(MlError::invalid_input("sparse indptr holds " + text(indptr.size()) + " offsets for " + text(major) +
                                      " " + major_name + " (expected " + text(major) + " + 1)"));
  }
  if (indices.size() != values.size()) {
    return Err(MlError::invalid_input("sparse matrix holds " + text(indices.size()) + " indices and " +
                                      text(values.size()) + " values"));
  }
  if (indptr.front() != 0 || indptr.back() != values.size()) {
    return Err(MlError::invalid_input("sparse indptr must run from 0 to the " + text(values.size()) +
                                      " stored entries"));
  }
  // Together with the fixed first and last offsets, this puts each range indptr[i - 1] to
  // indptr[i] inside the stored entries.
  for (std::size_t i = 1; i < indptr.size(); ++i) {
    if (indptr[i] < indptr[i - 1]) {
      return Err(MlError::invalid_input("sparse indptr decreases at position " + text(i)));
    }
  }
  for (std::size_t k = 0; k < indices.size(); ++k) {
    if (indices[k] >= minor) {
      return Err(MlError::invalid_input("sparse index " + text(indices[k]) + " at entry " + text(k) +
                                        " is outside the " + text(minor) + " " + (csr ? "columns" : "rows")));
    }
  }
  // The arrays are moved only after every check, since the error texts still read their sizes.
  SparseMatrix m;
  m.format_ = format;
  m.rows_ = rows;
  m.cols_ = cols;
  m.indptr_ = std::move(indptr);
  m.indices_ = std::move(indices);
  m.values_ = std::move(values);
  return m;
}

Result<DataSet, MlError> DataSet::dense(Matrix matrix, FeatureNames names) {
  QV_TRY(check_names(names, matrix.cols()));
  return DataSet(std::move(matrix), std::move(names));
}

Result<DataSet, MlError> DataSet::sparse(SparseMatrix matrix, FeatureNames names) {
  QV_TRY(check_names(names, matrix.cols()));
  return DataSet(std::move(matrix), std::move(names));
}

std::size_t DataSet::rows() const noexcept {
  if (const auto* d = dense_matrix()) return d->rows();
  // One of the two kinds is held, so a null dense pointer means the sparse one can be
  // dereferenced.
  return sparse_matrix()->rows();
}

std::size_t DataSet::cols() const noexcept {
  if (const auto* d = dense_matrix()) return d->cols();
  return sparse_matrix()->cols();
}

Result<MatrixView, MlError> DataSet::require_dense() const {
  // The view refers to the matrix inside this set and must not outlive it.
  if (const auto* d = dense_matrix()) return d->view();
  return Err(MlError::invalid_input("expected dense dataset, got sparse \u2014 call to_dense() first"));
}

Result<DataSet, MlError> DataSet::to_dense() const {
  if (const auto* d = dense_matrix()) return DataSet(*d, names_);
  const SparseMatrix& s = *sparse_matrix();
  QV_TRY(check_dense_size(s.rows(), s.cols()));
  Matrix out(s.rows(), s.cols());
  const bool csr = s.format() == SparseFormat::Csr;
  const auto& indptr = s.indptr();
  // For CSR with indptr {0, 2, 3}, indices {0, 2, 1} and values {5, 6, 7}, row 0 gets 5 in column
  // 0 and 6 in column 2, and row 1 gets 7 in column 1. Read as CSC, the same arrays put 6 at row
  // 2, column 0.
  for (std::size_t major = 0; major + 1 < indptr.size(); ++major) {
    for (std::size_t k = indptr[major]; k < indptr[major + 1]; ++k) {
      const std::size_t minor = s.indices()[k];
      if (csr) {
        out(major, minor) = s.values()[k];
      } else {
        out(minor, major) = s.values()[k];
      }
    }
  }
  return DataSet(std::move(out), names_);
}

}  // namespace quorvel::ml
