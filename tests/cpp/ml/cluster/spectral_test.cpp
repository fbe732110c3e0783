/*
 * Pins the numbers and error texts of the Jacobi eigen solver and of spectral clustering.
 * Eigenvectors are judged through rotated(), which rebuilds VᵀMV from the input and the returned
 * vectors, so a test can compare its diagonal with the returned values and measure what remains
 * beside it. Refusals are compared as whole strings through error_text(), accepted fits through
 * the labels, embedding and affinity matrix they carry.
 */
#include "ml/cluster/spectral.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "blobs.hpp"
#include "ml/cluster/frame.hpp"
#include "ml/core/checks.hpp"
#include "support/ml/matrices.hpp"

namespace quorvel::ml::cluster {
namespace {

using ml::testing::matrix_of;
using ml::testing::random_matrix;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A fit that succeeds yields "answered", which none of the expected texts equals, so a missing
// refusal shows up as a string mismatch and error() is not read on a success.
template <class T>
std::string error_text(const Result<T, MlError>& r) {
  return r.ok() ? std::string("answered") : r.error().to_string();
}

// Vᵀ M V, which the rotations turn towards the diagonal of eigenvalues.
Matrix rotated(const Matrix& m, const Matrix& v) {
  const std::size_t n = m.rows();
  Matrix out(n, n);
  for (std::size_t a = 0; a < n; ++a) {
    for (std::size_t b = 0; b < n; ++b) {
      double s = 0.0;
      for (std::size_t i = 0; i < n; ++i) {
        // Four nested loops cost n^4 terms, 810,000 for the 30 x 30 test, and keep this check
        // independent of the library's own matrix products.
        for (std::size_t j = 0; j < n; ++j) s += v(i, a) * m(i, j) * v(j, b);
      }
      out(a, b) = s;
    }
  }
  return out;
}

TEST(JacobiEigen, TwoByTwoAndAgainstThePeer) {
  // The exact answer is 3 with (1, 1)/√2 and 1 with (-1, 1)/√2. Vectors are columns, so the
  // expected matrix also fixes their order and signs.
  const EigenDecomposition two = jacobi_eigen(matrix_of({{2, 1}, {1, 2}}));
  const double r = 1.0 / std::sqrt(2.0);
  EXPECT_NEAR(two.values[0], 3.0, 1e-15);
  EXPECT_NEAR(two.values[1], 1.0, 1e-15);
  ml::testing::expect_near_matrix(two.vectors, matrix_of({{r, -r}, {r, r}}), 1e-15);

  // numpy.linalg.eigh of the same matrix, ascending.
  const Matrix m = matrix_of({{4, 1, 0.5, 0.2}, {1, 3, 0.3, 0.1}, {0.5, 0.3, 2, 0.05}, {0.2, 0.1, 0.05, 1}});
  EigenDecomposition four = jacobi_eigen(m);
  // Sorts a copy: four.values[a] must stay paired with column a of four.vectors for the diagonal
  // check below.
  std::vector<double> values = four.values;
  std::sort(values.begin(), values.end());
  const std::vector<double> peer{0.98583917, 1.87591943, 2.38235993, 4.75588148};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(values[i], peer[i], 1e-8);
  const Matrix d = rotated(m, four.vectors);
  for (std::size_t a = 0; a < 4; ++a) {
    for (std::size_t b = 0; b < 4; ++b) EXPECT_NEAR(d(a, b), a == b ? four.values[a] : 0.0, 1e-10);
  }
}

TEST(JacobiEigen, StopsAfterAHundredRotations) {
  // A 30 x 30 dense matrix needs far more than 100 rotations; what comes
  // back is what the rotations reached: V stays orthogonal and the values
  // are the diagonal of VᵀMV, with off-diagonal mass left over.
  const Matrix a = random_matrix(30, 30, 13);
  Matrix m(30, 30);
  for (std::size_t i = 0; i < 30; ++i) {
    // Adding the transpose makes m exactly symmetric. It has 30 * 29 / 2 = 435 pairs off the
    // diagonal, so 100 rotations cannot visit each pair even once.
    for (std::size_t j = 0; j < 30; ++j) m(i, j) = a(i, j) + a(j, i);
  }
  const EigenDecomposition e = jacobi_eigen(m);
  const Matrix d = rotated(m, e.vectors);
  double off = 0.0;
  for (std::size_t i = 0; i < 30; ++i) {
    EXPECT_NEAR(d(i, i), e.values[i], 1e-9);
    for (std::size_t j = 0; j < 30; ++j) {
      if (i != j) off = std::max(off, std::abs(d(i, j)));
    }
  }
  // A lower bound on the leftover: this fails if the solver starts running on to convergence.
  EXPECT_GT(off, 1e-3);
}

TEST(SpectralClustering, RefusalsInTheirOrder) {
  const Matrix five = matrix_of({{0, 1}, {1, 1}, {2, 0}, {3, 3}, {4, 1}});
  Matrix nan_first = five;
  nan_first(0, 0) = kNaN;
  struct Case {
    const char* name;
    SpectralClustering config;
    // Points at a matrix declared above the table, which must outlive the loop that reads it.
    const Matrix* x;
    std::string want;
  };
  // The first two rows break two rules at once, so the text shows which check ran first: NaN in X
  // wins over 9 clusters for 5 samples, and 6 clusters win over a gamma of 0.
  const std::vector<Case> cases{
      {"NaN first", {.n_clusters = 9}, &nan_first,
       "invalid input: input contains NaN \u2014 preprocess with imputation or removal"},
      {"n + 1 clusters before gamma", {.n_clusters = 6, .gamma = 0.0}, &five,
       "invalid parameter `n_clusters`: must be in [1, 5], got 6"},
      {"no clusters", {.n_clusters = 0}, &five, "invalid parameter `n_clusters`: must be in [1, 5], got 0"},
      {"negative clusters", {.n_clusters = -1}, &five, "invalid parameter `n_clusters`: must be in [1, 5], got -1"},
      {"zero gamma", {.n_clusters = 2, .gamma = 0.0}, &five, "invalid parameter `gamma`: must be > 0"},
      {"negative gamma", {.n_clusters = 2, .gamma = -1.0}, &five, "invalid parameter `gamma`: must be > 0"},
      {"NaN gamma", {.n_clusters = 2, .gamma = kNaN}, &five, "invalid parameter `gamma`: must not be NaN"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_text(SpectralClustering::fit(c.config, *c.x)), c.want) << c.name;
}

TEST(SpectralClustering, SquareBuffersAreSizedBeforeAllocating) {
  // With zero columns the view needs no storage, so huge row counts cost nothing here. 50,000
  // squared is 2.5e9 entries, above 2^31; 5e9 squared is 2.5e19, which no longer fits in 64 bits,
  // so the size check must not rely on the wrapped product.
  const std::vector<double> none;
  for (std::size_t rows : {std::size_t{50'000}, std::size_t{5'000'000'000}}) {
    auto view = MatrixView::over(none, 0, rows, 0, 0, 1);
    ASSERT_TRUE(view.ok());
    const std::string n = std::to_string(rows);
    EXPECT_EQ(error_text(SpectralClustering::fit({.n_clusters = 2}, view.value())),
              "invalid input: " + n + " x " + n + " result is too large to allocate");
  }
}

TEST(SpectralClustering, DegenerateAffinities) {
  auto one = SpectralClustering::fit({.random_state = 1, .n_clusters = 1}, matrix_of({{3, 4}}));
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(one.value().labels, std::vector<std::uint64_t>{0});
  EXPECT_EQ(one.value().embedding, matrix_of({{1}}));
  EXPECT_EQ(one.value().affinity_matrix, matrix_of({{0}}));

  // Every affinity underflows: L is the identity and nothing rotates.
  auto apart = SpectralClustering::fit({.random_state = 1, .n_clusters = 3, .gamma = 1e6},
                                       matrix_of({{0}, {10}, {20}}));
  ASSERT_TRUE(apart.ok());
  EXPECT_EQ(apart.value().embedding, matrix_of({{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}));
  EXPECT_EQ(apart.value().affinity_matrix, Matrix(3, 3));
  std::vector<std::uint64_t> labels = apart.value().labels;
  // Which point gets which number is left open; sorting only demands three distinct labels.
  std::sort(labels.begin(), labels.end());
  EXPECT_EQ(labels, (std::vector<std::uint64_t>{0, 1, 2}));

  // k < n leaves the rows beyond k at zero (norm 0 is not divided).
  auto fewer = SpectralClustering::fit({.random_state = 1, .n_clusters = 2, .gamma = 1e6},
                                       matrix_of({{0}, {10}, {20}}));
  ASSERT_TRUE(fewer.ok());
  EXPECT_EQ(fewer.value().embedding, matrix_of({{1, 0}, {0, 1}, {0, 0}}));
}

TEST(SpectralClustering, FindsThePeersPartitionOnBlobs) {
  const Matrix x = testing::blobs();
  const SpectralClustering config{.random_state = 0, .n_clusters = 3, .gamma = 1.0};
  auto fitted = SpectralClustering::fit(config, x);
  ASSERT_TRUE(fitted.ok());
  // scikit-learn 1.2.1's SpectralClustering (affinity "rbf", gamma 1) gives
  // this partition too (adjusted Rand index 1).
  EXPECT_TRUE(testing::is_blob_partition(fitted.value().labels));
  const FittedSpectralClustering& f = fitted.value();
  // A sample's affinity to itself is stored as 0, not as exp(0) = 1.
  EXPECT_EQ(f.affinity_matrix(0, 0), 0.0);
  EXPECT_EQ(f.affinity_matrix(2, 7), f.affinity_matrix(7, 2));
  // Repeats the squared distance column by column, because the next comparison is exact and
  // another order of operations could differ in the last bit.
  const double d = (x(2, 0) - x(7, 0)) * (x(2, 0) - x(7, 0)) + (x(2, 1) - x(7, 1)) * (x(2, 1) - x(7, 1));
  EXPECT_EQ(f.affinity_matrix(2, 7), std::exp(-1.0 * d));
  for (std::size_t i = 0; i < 36; ++i) {
    double norm = 0.0;
    for (std::size_t c = 0; c < 3; ++c) norm += f.embedding(i, c) * f.embedding(i, c);
    EXPECT_NEAR(norm, 1.0, 1e-12);
  }
  // n_neighbors is not read; the same seed gives the same labels.
  SpectralClustering other = config;
  other.n_neighbors = 2;
  EXPECT_EQ(SpectralClustering::fit(other, x).value().labels, f.labels);
  // The matrix passed has 3 rows, yet the answer is the training labels for all 36 samples:
  // predict does not look at its input.
  EXPECT_EQ(SpectralClustering::predict(f, Matrix(3, 2)), labels_as_floats(f.labels));
}

}  // namespace
}  // namespace quorvel::ml::cluster
