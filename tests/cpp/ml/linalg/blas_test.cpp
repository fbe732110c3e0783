#include "ml/linalg/blas.hpp"

#include <gtest/gtest.h>
#include <oneapi/tbb/global_control.h>

#include <cstddef>
#include <string>
#include <vector>

#include "support/ml/matrices.hpp"

namespace quorvel::ml::linalg::blas {
namespace {

using testing::expect_near_matrix;
using testing::matrix_of;
using testing::random_matrix;

// One matrix seen through the layouts BLAS reads in place and those it
// must copy first; every case has the same values.
struct Layouts {
  Matrix dense;
  Matrix transposed_store;  // the transpose, so its transposed view is column-major
  Matrix padded;            // rows padded to a longer stride
  Matrix reversed;          // rows stored last first
  std::vector<std::pair<std::string, MatrixView>> views;
};

Layouts layouts_of(const Matrix& a) {
  Layouts l;
  l.dense = a;
  l.transposed_store = a.view().transposed().to_matrix();
  const std::size_t r = a.rows();
  const std::size_t c = a.cols();
  l.padded = Matrix(r, c + 3);
  l.reversed = Matrix(r, c);
  for (std::size_t i = 0; i < r; ++i) {
    for (std::size_t j = 0; j < c; ++j) {
      l.padded(i, j) = a(i, j);
      l.reversed(r - 1 - i, j) = a(i, j);
    }
  }
  const auto pad = static_cast<std::ptrdiff_t>(c + 3);
  const auto width = static_cast<std::ptrdiff_t>(c);
  l.views = {
      {"row-major", l.dense.view()},
      {"column-major", l.transposed_store.view().transposed()},
      {"padded rows", MatrixView::over(l.padded.values(), 0, r, c, pad, 1).value()},
      {"every other column", MatrixView::over(l.padded.values(), 0, r, c / 2, pad, 2).value()},
      {"negative row stride", MatrixView::over(l.reversed.values(), (r - 1) * c, r, c, -width, 1).value()},
  };
  return l;
}

TEST(BlasRoad, ProductsMatchTheScalarLoopWhateverTheLayout) {
  const Matrix a = random_matrix(37, 11, 1);
  const Matrix b = random_matrix(11, 9, 2);
  const Layouts la = layouts_of(a);
  const Layouts lb = layouts_of(b);
  for (const auto& [na, va] : la.views) {
    for (const auto& [nb, vb] : lb.views) {
      if (va.cols() != vb.rows()) continue;
      SCOPED_TRACE(na + " times " + nb);
      expect_near_matrix(product(va, vb), testing::product(va, vb), 1e-13);
    }
  }
  // alpha and beta: out = 2 a b - out.
  Matrix out = random_matrix(37, 9, 3);
  Matrix want = testing::product(a, b);
  for (std::size_t e = 0; e < want.size(); ++e) want.values()[e] = 2.0 * want.values()[e] - out.values()[e];
  gemm_into(a, b, 2.0, -1.0, out.values());
  expect_near_matrix(out, want, 1e-13);
}

TEST(BlasRoad, EmptyShapesGiveZerosOrNothing) {
  EXPECT_EQ(product(Matrix(3, 0), Matrix(0, 2)), Matrix(3, 2));
  EXPECT_EQ(product(Matrix(0, 4), Matrix(4, 2)), Matrix(0, 2));
  EXPECT_EQ(gram(Matrix(0, 3)), Matrix(3, 3));
  EXPECT_EQ(squared_distances(Matrix(2, 3), Matrix(0, 3)), Matrix(2, 0));
  EXPECT_EQ(quadratic_forms(Matrix(2, 0), Matrix(0, 0)), (std::vector<double>{0.0, 0.0}));
  // An empty inner dimension with beta scales what was there.
  Matrix out = matrix_of({{1, 2}});
  gemm_into(Matrix(1, 0), Matrix(0, 2), 1.0, 3.0, out.values());
  EXPECT_EQ(out, matrix_of({{3, 6}}));
}

TEST(BlasRoad, GramAndRankUpdatesAreSymmetricAndExact) {
  // Past one BLAS block of rows, so the blocks' sums add up.
  const Matrix a = random_matrix(5000, 6, 4);
  const Layouts la = layouts_of(a);
  for (const auto& [name, v] : la.views) {
    SCOPED_TRACE(name);
    const Matrix g = gram(v);
    expect_near_matrix(g, testing::product(v.transposed(), v), 1e-10);
    for (std::size_t i = 0; i < g.rows(); ++i) {
      for (std::size_t j = 0; j < i; ++j) EXPECT_EQ(g(i, j), g(j, i));
    }
  }
  // c += -0.5 a' a on a symmetric c.
  Matrix c = matrix_of({{2, 1}, {1, 3}});
  const Matrix small = matrix_of({{1, 2}, {3, 4}, {5, 6}});
  rank_k_update(c, small, -0.5);
  EXPECT_EQ(c, matrix_of({{2 - 17.5, 1 - 22}, {1 - 22, 3 - 28}}));
}

TEST(BlasRoad, SquaredDistancesAndQuadraticForms) {
  const Matrix x = random_matrix(50, 7, 5);
  const Matrix c = random_matrix(4, 7, 6);
  const Matrix d = squared_distances(x, c);
  for (std::size_t i = 0; i < x.rows(); ++i) {
    for (std::size_t j = 0; j < c.rows(); ++j) {
      double want = 0.0;
      for (std::size_t f = 0; f < 7; ++f) want += (x(i, f) - c(j, f)) * (x(i, f) - c(j, f));
      EXPECT_NEAR(d(i, j), want, 1e-13);
    }
  }
  // A row's distance to itself rounds to 0 or just above, never below.
  const Matrix big = matrix_of({{1e8 + 0.1, 3e7 + 0.3}});
  EXPECT_GE(squared_distances(big, big)(0, 0), 0.0);

  const Matrix a = random_matrix(7, 7, 7);
  const Layouts lx = layouts_of(x);
  for (const auto& [name, v] : lx.views) {
    if (v.cols() != 7) continue;
    SCOPED_TRACE(name);
    const std::vector<double> q = quadratic_forms(v, a);
    const Matrix xa = testing::product(v, a);
    for (std::size_t i = 0; i < v.rows(); ++i) {
      double want = 0.0;
      for (std::size_t f = 0; f < 7; ++f) want += xa(i, f) * v(i, f);
      EXPECT_NEAR(q[i], want, 1e-13);
    }
  }
}

TEST(BlasRoad, PooledBlocksGiveTheSameBitsOnAnyThreadCountAndFormsThePlainLoops) {
  // Past several blocks of rows, so the pool splits both.
  const Matrix x = random_matrix(20000, 9, 8);
  const Matrix a = random_matrix(9, 9, 9);
  Matrix g1;
  std::vector<double> q1;
  {
    const tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
    g1 = gram(x);
    q1 = quadratic_forms(x, a);
  }
  const tbb::global_control all(tbb::global_control::max_allowed_parallelism, 16);
  EXPECT_EQ(gram(x), g1);
  EXPECT_EQ(quadratic_forms(x, a), q1);
  // Each form is the plain loop's, bit for bit.
  for (std::size_t i = 0; i < x.rows(); i += 997) {
    double want = 0.0;
    for (std::size_t r = 0; r < 9; ++r) {
      double row = 0.0;
      for (std::size_t c = 0; c < 9; ++c) row += a(r, c) * x(i, c);
      want += x(i, r) * row;
    }
    EXPECT_EQ(q1[i], want) << i;
  }
  // A block of 50 rows ends in a strip of two lanes: still the loop's bits.
  const Matrix few = random_matrix(50, 9, 10);
  const std::vector<double> qf = quadratic_forms(few, a);
  for (std::size_t i = 0; i < few.rows(); ++i) {
    double want = 0.0;
    for (std::size_t r = 0; r < 9; ++r) {
      double row = 0.0;
      for (std::size_t c = 0; c < 9; ++c) row += a(r, c) * few(i, c);
      want += few(i, r) * row;
    }
    EXPECT_EQ(qf[i], want) << i;
  }
  // Forms about a centre are those of the centred copy, bit for bit.
  const std::vector<double> centre = {0.5, -1, 2, 0, 3, -0.25, 1e3, 7, -7};
  Matrix centred = x;
  for (std::size_t i = 0; i < x.rows(); ++i) {
    for (std::size_t f = 0; f < 9; ++f) centred(i, f) = x(i, f) - centre[f];
  }
  const Matrix columns = x.view().transposed().to_matrix();
  EXPECT_EQ(quadratic_forms(x, a, centre), quadratic_forms(centred, a));
  EXPECT_EQ(quadratic_forms(columns.view().transposed(), a, centre), quadratic_forms(centred, a));
}

TEST(BlasRoad, BlockGramsEqualTheGramOfTheWholeOperand) {
  // Shapes on each side of the pooled blocks: one block, several, more
  // blocks than one wave holds, and columns past what used to stay serial.
  struct Case {
    std::size_t rows, cols;
  };
  for (const Case c : {Case{100, 4}, Case{9000, 7}, Case{140000, 3}, Case{9000, 300}}) {
    SCOPED_TRACE(std::to_string(c.rows) + " x " + std::to_string(c.cols));
    const Matrix x = random_matrix(c.rows, c.cols, 11);
    // Pass 0 is x less 0.5, pass 1 its square formed in place.
    Matrix shifted = x;
    Matrix squared = x;
    for (std::size_t e = 0; e < x.size(); ++e) {
      shifted.values()[e] = x.values()[e] - 0.5;
      squared.values()[e] = shifted.values()[e] * shifted.values()[e];
    }
    const BlockFill fill = [&](std::size_t pass, std::size_t i0, std::size_t rows, std::span<double> block) {
      ASSERT_EQ(block.size(), rows * c.cols);
      if (pass == 0) {
        for (std::size_t e = 0; e < block.size(); ++e) block[e] = x.values()[i0 * c.cols + e] - 0.5;
      } else {
        for (double& v : block) v *= v;
      }
    };
    std::vector<Matrix> one;
    {
      const tbb::global_control single(tbb::global_control::max_allowed_parallelism, 1);
      one = grams_of_blocks(c.rows, c.cols, 2, fill);
    }
    const std::vector<Matrix> all = grams_of_blocks(c.rows, c.cols, 2, fill);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all, one);
    EXPECT_EQ(all[0], gram(shifted));
    EXPECT_EQ(all[1], gram(squared));
    const double scale = static_cast<double>(c.rows);
    Matrix want = testing::product(shifted.view().transposed(), shifted);
    expect_near_matrix(all[0], want, 1e-12 * scale);
    for (std::size_t i = 0; i < c.cols; ++i) {
      for (std::size_t j = 0; j < i; ++j) EXPECT_EQ(all[1](i, j), all[1](j, i));
    }
  }
  const std::vector<Matrix> none = grams_of_blocks(0, 3, 2, [](std::size_t, std::size_t, std::size_t,
                                                               std::span<double>) { FAIL() << "no rows to fill"; });
  EXPECT_EQ(none, std::vector<Matrix>(2, Matrix(3, 3)));
}

}  // namespace
}  // namespace quorvel::ml::linalg::blas
