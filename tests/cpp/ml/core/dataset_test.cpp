/*
 * Covers the way from raw sparse arrays to a dense matrix. SparseMatrix::create validates offsets,
 * indices and values, DataSet wraps the result with optional feature names, and to_dense() expands
 * it after checking the size. Consumers that need dense storage ask through require_dense(), which
 * refuses sparse data instead of converting it silently.
 */
#include "ml/core/dataset.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel::ml {
namespace {

using Sizes = std::vector<std::size_t>;

// The arrays are read according to format: for CSR indptr has one offset per row plus one and
// indices are columns; for CSC it has one per column plus one and indices are rows.
struct SparseCase {
  const char* what;
  SparseFormat format;
  std::size_t rows, cols;
  Sizes indptr, indices;
  std::vector<double> values;
  std::string error;  // "" when valid
};

TEST(SparseMatrix, CreateChecksItsArrays) {
  // In the first case offsets 0, 1, 3 give row 0 the entry at column 2 with value 1, and row 1 the
  // entries 2 and 3 at columns 0 and 1. The faulty cases mostly break one rule each: {0, 2, 1, 2}
  // starts and ends correctly, so only the test for decreasing offsets can catch it, at position
  // 2.
  const SparseCase cases[] = {
      {"a valid 2 x 3 CSR", SparseFormat::Csr, 2, 3, {0, 1, 3}, {2, 0, 1}, {1, 2, 3}, ""},
      {"a valid CSC with an empty column", SparseFormat::Csc, 2, 3, {0, 1, 1, 2}, {1, 0}, {5, 6}, ""},
      {"no stored entries", SparseFormat::Csr, 4, 4, {0, 0, 0, 0, 0}, {}, {}, ""},
      {"too few offsets", SparseFormat::Csr, 2, 3, {0, 3}, {0, 1, 2}, {1, 2, 3},
       "invalid input: sparse indptr holds 2 offsets for 2 rows (expected 2 + 1)"},
      {"CSC offsets count columns", SparseFormat::Csc, 2, 3, {0, 1, 2}, {0, 1}, {1, 2},
       "invalid input: sparse indptr holds 3 offsets for 3 columns (expected 3 + 1)"},
      {"indices and values differ", SparseFormat::Csr, 1, 3, {0, 2}, {0, 1}, {1},
       "invalid input: sparse matrix holds 2 indices and 1 values"},
      {"offsets not ending at the entries", SparseFormat::Csr, 1, 3, {0, 1}, {0, 1}, {1, 2},
       "invalid input: sparse indptr must run from 0 to the 2 stored entries"},
      {"offsets not starting at 0", SparseFormat::Csr, 2, 3, {1, 1, 2}, {0, 1}, {1, 2},
       "invalid input: sparse indptr must run from 0 to the 2 stored entries"},
      {"decreasing offsets", SparseFormat::Csr, 3, 3, {0, 2, 1, 2}, {0, 1}, {1, 2},
       "invalid input: sparse indptr decreases at position 2"},
      {"a column index past the columns", SparseFormat::Csr, 1, 3, {0, 1}, {3}, {1},
       "invalid input: sparse index 3 at entry 0 is outside the 3 columns"},
      {"a row index past the rows", SparseFormat::Csc, 2, 1, {0, 2}, {0, 7}, {1, 2},
       "invalid input: sparse index 7 at entry 1 is outside the 2 rows"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto m = SparseMatrix::create(c.format, c.rows, c.cols, c.indptr, c.indices, c.values);
    if (c.error.empty()) {
      // The streamed message is evaluated only when the expectation fails, so error() is not
      // called on a valid matrix.
      EXPECT_TRUE(m.ok()) << m.error().to_string();
    } else {
      ASSERT_FALSE(m.ok());
      EXPECT_EQ(m.error().to_string(), c.error);
    }
  }
}

TEST(DataSet, SparseFormsBecomeTheSameDenseMatrix) {
  // [[0 7 0], [1 0 2]] stored both ways, with names.
  auto csr = SparseMatrix::create(SparseFormat::Csr, 2, 3, {0, 1, 3}, {1, 0, 2}, {7, 1, 2});
  // Walking columns instead of rows changes the storage order of the values from 7, 1, 2 to 1, 7,
  // 2; the dense result must not depend on it.
  auto csc = SparseMatrix::create(SparseFormat::Csc, 2, 3, {0, 1, 2, 3}, {1, 0, 1}, {1, 7, 2});
  ASSERT_TRUE(csr.ok() && csc.ok());
  const std::vector<std::string> names{"a", "b", "c"};
  auto from_csr = DataSet::sparse(*csr, names)->to_dense();
  auto from_csc = DataSet::sparse(*csc, names)->to_dense();
  ASSERT_TRUE(from_csr.ok() && from_csc.ok());
  const Matrix expected = *Matrix::from_values(2, 3, {0, 7, 0, 1, 0, 2});
  EXPECT_EQ(*from_csr->dense_matrix(), expected);
  EXPECT_EQ(*from_csc->dense_matrix(), expected);
  EXPECT_EQ(from_csr->feature_names(), names);
  EXPECT_TRUE(from_csr->is_dense());
}

TEST(DataSet, DuplicateEntriesAreWrittenInStorageOrder) {
  // Both entries name cell (0, 1). The later write wins and gives 4; duplicates are not added up
  // to 7.
  auto m = SparseMatrix::create(SparseFormat::Csr, 1, 2, {0, 2}, {1, 1}, {3, 4});
  ASSERT_TRUE(m.ok());
  auto dense = DataSet::sparse(*m)->to_dense();
  EXPECT_EQ((*dense->dense_matrix())(0, 1), 4.0);
}

TEST(DataSet, RequireDenseRefusesSparse) {
  // Even with no stored entries the data set counts as sparse, so the refusal depends on the form
  // and not on the content.
  auto m = SparseMatrix::create(SparseFormat::Csr, 1, 1, {0, 0}, {}, {});
  auto sparse = DataSet::sparse(*m);
  auto view = sparse->require_dense();
  ASSERT_FALSE(view.ok());
  EXPECT_EQ(view.error().to_string(),
            "invalid input: expected dense dataset, got sparse \u2014 call to_dense() first");

  auto dense = DataSet::dense(*Matrix::from_values(1, 2, {4, 5}));
  auto dense_view = dense->require_dense();
  ASSERT_TRUE(dense_view.ok());
  EXPECT_EQ((*dense_view)(0, 1), 5.0);
  // Calling to_dense() on data that is already dense gives an equal data set, so callers need not
  // ask first.
  EXPECT_EQ(*dense->to_dense(), *dense);
}

TEST(DataSet, AHugeSparseShapeIsRefusedBeforeAllocating) {
  // An empty sparse matrix of this shape needs only 2^20 + 1 offsets, but its dense form would
  // have 2^40 doubles, or 8 TiB. Creation therefore succeeds and the refusal belongs to
  // to_dense().
  const std::size_t rows = std::size_t{1} << 20;
  Sizes indptr(rows + 1, 0);
  auto m = SparseMatrix::create(SparseFormat::Csr, rows, rows, std::move(indptr), {}, {});
  ASSERT_TRUE(m.ok());
  auto dense = DataSet::sparse(*m)->to_dense();
  ASSERT_FALSE(dense.ok());
  EXPECT_EQ(dense.error().to_string(), "invalid input: 1048576 x 1048576 result is too large to allocate");
}

TEST(DataSet, FeatureNamesNumberTheColumns) {
  auto two_names = DataSet::dense(Matrix(4, 3), std::vector<std::string>{"a", "b"});
  ASSERT_FALSE(two_names.ok());
  EXPECT_EQ(two_names.error().to_string(), "dimension mismatch: expected 3 feature names, got 2 feature names");
  // Names may be left out altogether; their number is compared with the columns only when they are
  // given.
  EXPECT_TRUE(DataSet::dense(Matrix(4, 3)).ok());
}

}  // namespace
}  // namespace quorvel::ml
