/*
 * Exercises the dense solvers on small systems with known answers, on random systems checked by
 * multiplying back, and on shapes they must refuse. The iterative solver is held to a slow
 * reference loop kept here, which recomputes the residual before each coordinate, and to the
 * direct least-squares solution when there is no penalty. Results carry either a value or an
 * error, and a failed factorization is reported differently from a singular solve, which succeeds
 * with non-finite entries.
 */
#include "ml/linalg/solvers.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "ml/linalg/decompositions.hpp"
#include "support/ml/matrices.hpp"

namespace quorvel::ml::linalg {
namespace {

using testing::expect_near_matrix;
using testing::matrix_of;
using testing::product;
using testing::random_matrix;

struct SolveCase {
  const char* name;
  Matrix a;
  Matrix b;
  Matrix want;
};

TEST(Solve, SolvesSquareSystems) {
  // The swap case has 0 in the top-left corner, so elimination in the given row order would divide
  // by zero. With several right-hand sides each column is its own system: x + y = 4 and x - y = 2
  // give the second column (3, 1).
  const SolveCase cases[] = {
      {"diagonal", matrix_of({{2, 0}, {0, 4}}), matrix_of({{2}, {8}}), matrix_of({{1}, {2}})},
      {"a pivot swap is needed", matrix_of({{0, 1}, {1, 0}}), matrix_of({{3}, {5}}), matrix_of({{5}, {3}})},
      {"several right-hand sides", matrix_of({{1, 1}, {1, -1}}), matrix_of({{2, 4}, {0, 2}}),
       matrix_of({{1, 3}, {1, 1}})},
      {"nothing to solve", Matrix(0, 0), Matrix(0, 3), Matrix(0, 3)},
  };
  for (const SolveCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto x = solve(c.a, c.b);
    ASSERT_TRUE(x.ok()) << x.error().to_string();
    expect_near_matrix(*x, c.want, 1e-15);
  }
  const Matrix a = random_matrix(8, 8, 4);
  const Matrix b = random_matrix(8, 2, 5);
  auto x = solve(a, b);
  ASSERT_TRUE(x.ok());
  // No answer is known in advance for random systems, so the solution is multiplied back and
  // compared with b.
  expect_near_matrix(product(a, *x), b, 1e-12);
  // A transposed view is read as it is.
  auto xt = solve(a.view().transposed(), b);
  ASSERT_TRUE(xt.ok());
  expect_near_matrix(product(a.view().transposed(), *xt), b, 1e-12);
}

TEST(Solve, SingularMatrixGivesNonFiniteEntriesWithoutError) {
  auto x = solve(matrix_of({{1, 2}, {2, 4}}), matrix_of({{3}, {5}}));
  ASSERT_TRUE(x.ok());
  // The second row is twice the first, so elimination leaves a zero pivot under a nonzero
  // right-hand side (5 - 2 * 3 = -1), and dividing gives an infinity. ok() does not reveal
  // singularity; a caller has to look at the values.
  EXPECT_TRUE(!std::isfinite((*x)(0, 0)) || !std::isfinite((*x)(1, 0)));
}

TEST(Solve, RefusesShapesItWouldReadPast) {
  auto not_square = solve(Matrix(2, 3), Matrix(2, 1));
  ASSERT_FALSE(not_square.ok());
  EXPECT_EQ(not_square.error().to_string(), "dimension mismatch: expected 2 x 2 matrix, got 2 x 3 matrix");
  auto short_b = solve(Matrix(3, 3), Matrix(2, 1));
  ASSERT_FALSE(short_b.ok());
  EXPECT_EQ(short_b.error().to_string(), "dimension mismatch: expected 3 samples, got 2 samples");
  EXPECT_FALSE(lstsq(Matrix(3, 2), Matrix(4, 1)).ok());
}

TEST(Cholesky, FactorsPositiveDefiniteMatricesAndRefusesTheRest) {
  // A random symmetric positive definite matrix, read from its lower half.
  const Matrix g = random_matrix(30, 30, 7);
  Matrix a = product(g, g.view().transposed());
  // g times its transpose has no negative eigenvalues, apart from rounding, and adding 30 to the
  // diagonal lifts them all by 30, which keeps the matrix clearly positive definite.
  for (std::size_t i = 0; i < 30; ++i) a(i, i) += 30.0;
  const Matrix l = cholesky(a).value();
  for (std::size_t i = 0; i < 30; ++i) {
    // A positive diagonal with zeros above it makes the factor unique; without the sign rule,
    // flipping a column of l would give the same product.
    EXPECT_GT(l(i, i), 0.0);
    for (std::size_t j = i + 1; j < 30; ++j) EXPECT_EQ(l(i, j), 0.0);
  }
  expect_near_matrix(product(l, l.view().transposed()), a, 1e-9);
  EXPECT_EQ(cholesky(Matrix(0, 0)).value().rows(), 0u);

  const std::string refused = "linear algebra error: Cholesky decomposition failed — matrix is not positive definite";
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Each matrix fails at a pivot: {{1, 2}, {2, 1}} leaves 1 - 2 * 2 = -3 and {{1, 1}, {1, 1}}
  // leaves exactly 0. The NaN cases matter because a NaN pivot compares false with everything, so
  // a plain test for pivot <= 0 would let it through.
  for (const Matrix& bad : {matrix_of({{1, 2}, {2, 1}}), matrix_of({{0}}), matrix_of({{nan}}),
                            matrix_of({{4, nan}, {nan, 4}}), matrix_of({{1, 1}, {1, 1}})}) {
    const auto r = cholesky(bad);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().to_string(), refused);
  }
  EXPECT_EQ(cholesky(Matrix(2, 3)).error().to_string(), "invalid input: Cholesky requires a square matrix");
}

TEST(PseudoInverse, DropsZeroSingularValues) {
  auto p = pinv(matrix_of({{2, 0}, {0, 0}}));
  ASSERT_TRUE(p.ok());
  expect_near_matrix(*p, matrix_of({{0.5, 0}, {0, 0}}), 0.0);
  // The second equation reads 0 = 7 and cannot be met. Its zero singular value is dropped rather
  // than inverted, which leaves x = (4 / 2, 0).
  auto x = lstsq(matrix_of({{2, 0}, {0, 0}}), matrix_of({{4}, {7}}));
  ASSERT_TRUE(x.ok());
  expect_near_matrix(*x, matrix_of({{2}, {0}}), 0.0);
}

TEST(PseudoInverse, MeetsTheMoorePenroseConditions) {
  for (const auto& [rows, cols] : {std::pair{3u, 2u}, std::pair{2u, 3u}, std::pair{4u, 4u}}) {
    SCOPED_TRACE(std::to_string(rows) + " x " + std::to_string(cols));
    // The seed depends on the shape (11, 9 and 16 here), so the tall, wide and square cases use
    // different data.
    const Matrix a = random_matrix(rows, cols, rows * 3 + cols);
    auto p = pinv(a);
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(p->rows(), cols);
    EXPECT_EQ(p->cols(), rows);
    // Both products are needed: A P A = A also holds for other generalized inverses, and P A P = P
    // rules some of them out.
    expect_near_matrix(product(product(a, *p), a), a, 1e-12);
    expect_near_matrix(product(product(*p, a), *p), *p, 1e-12);
  }
  auto empty = pinv(Matrix(0, 3));
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->rows(), 3u);
  EXPECT_EQ(empty->cols(), 0u);
}

TEST(PseudoInverse, CutOffIsAbsoluteAndStrict) {
  // A singular value of exactly 1e-15 counts as zero; one just above does not.
  auto at = pinv(matrix_of({{1e-15}}));
  auto above = pinv(matrix_of({{2e-15}}));
  ASSERT_TRUE(at.ok() && above.ok());
  // In a 1 x 1 matrix the single singular value is also the largest, so a cut-off relative to the
  // largest would keep 1e-15 and return 1e15. Getting 0 shows the limit does not scale with the
  // matrix.
  EXPECT_EQ((*at)(0, 0), 0.0);
  EXPECT_DOUBLE_EQ((*above)(0, 0), 5e14);
}

TEST(LeastSquares, GivesTheMinimumNormSolution) {
  // Overdetermined: the normal equations' solution.
  const Matrix a = random_matrix(20, 3, 8);
  const Matrix b = random_matrix(20, 2, 9);
  auto x = lstsq(a, b);
  ASSERT_TRUE(x.ok());
  // The minimizer satisfies (A^T A) x = A^T b, a 3 x 3 system that solve handles independently of
  // lstsq, with one column for each right-hand side.
  const Matrix ata = product(a.view().transposed(), a);
  const Matrix atb = product(a.view().transposed(), b);
  auto normal = solve(ata, atb);
  expect_near_matrix(*x, *normal, 1e-12);
  // Underdetermined x + y = 2: the smallest solution is (1, 1).
  auto wide = lstsq(matrix_of({{1, 1}}), matrix_of({{2}}));
  ASSERT_TRUE(wide.ok());
  // (2, 0) solves the equation too, but its norm is 2 against about 1.414 for (1, 1).
  expect_near_matrix(*wide, matrix_of({{1}, {1}}), 1e-15);
}

// The sweep as first written: the residual formed in full before every
// coordinate, and 0 / 0 left to be NaN. The solver must give the same
// histories where that form is defined.
CoordinateDescentResult reference_descent(const Matrix& x, const std::vector<double>& y, std::uint64_t sweeps,
                                          double alpha, double l1_ratio, double tol) {
  const std::size_t m = x.rows();
  const std::size_t p = x.cols();
  // alpha is split between the two penalties: alpha 0.1 with l1_ratio 0.5 gives 0.05 each, and
  // l1_ratio 1 leaves nothing for the ridge part.
  const double l1 = alpha * l1_ratio;
  const double l2 = alpha * (1 - l1_ratio);
  CoordinateDescentResult out;
  out.coef.assign(p, 0.0);
  // Captures out by reference, so each call sees the coefficients as they stand, including those
  // already updated in the same sweep.
  auto residual = [&] {
    std::vector<double> r(y);
    for (std::size_t i = 0; i < m; ++i) {
      for (std::size_t k = 0; k < p; ++k) r[i] -= x(i, k) * out.coef[k];
    }
    return r;
  };
  for (std::uint64_t s = 0; s < sweeps; ++s) {
    double max_change = 0;
    for (std::size_t j = 0; j < p; ++j) {
      const double old = out.coef[j];
      const std::vector<double> r = residual();
      double norm = 0, dot = 0;
      for (std::size_t i = 0; i < m; ++i) {
        norm += x(i, j) * x(i, j);
        dot += x(i, j) * r[i];
      }
      // Adding old * norm puts coordinate j's own contribution back, so rho is the column's
      // product with the residual as if coef[j] were 0. With norm 2, old 1 and dot 0.5, rho is
      // 2.5.
      const double rho = old * norm + dot;
      // Soft threshold: with l1 = 1, a rho of 2.5 becomes 1.5, -2.5 becomes -1.5 and 0.6 becomes
      // exactly 0. The ridge part then shrinks the result through the divisor: 1.5 / (2 + 1) = 0.5
      // for norm 2 and l2 = 1.
      const double z = rho > l1 ? rho - l1 : (rho < -l1 ? rho + l1 : 0.0);
      out.coef[j] = z / (norm + l2);
      max_change = std::max(max_change, std::fabs(out.coef[j] - old));
    }
    const std::vector<double> r = residual();
    double rr = 0, a1 = 0, w2 = 0;
    for (double v : r) rr += v * v;
    for (double w : out.coef) {
      a1 += std::fabs(w);
      w2 += w * w;
    }
    // The squared error is halved but not divided by the number of rows, so alpha acts on the
    // scale of the raw sums. The entry is stored before the stopping test, so the sweep that
    // converges is counted in n_iter as well.
    out.objective_history.push_back(0.5 * rr + l1 * a1 + 0.5 * l2 * w2);
    // The comparison is strict, so tol 0 never stops the loop, even when a sweep changes nothing.
    if (tol > max_change) {
      out.converged = true;
      break;
    }
  }
  out.n_iter = out.objective_history.size();
  return out;
}

// Copies column j into a vector, since the targets are passed as vectors while random_matrix
// yields matrices; j must be below m.cols().
std::vector<double> column_of(const Matrix& m, std::size_t j) {
  std::vector<double> v(m.rows());
  for (std::size_t i = 0; i < m.rows(); ++i) v[i] = m(i, j);
  return v;
}

TEST(CoordinateDescent, FollowsTheFullResidualSweeps) {
  const Matrix x = random_matrix(50, 6, 31);
  const std::vector<double> y = column_of(random_matrix(50, 1, 32), 0);
  struct Case {
    double alpha, l1_ratio, tol;
  };
  // The cases cover an even mix, pure lasso, no penalty and pure ridge. The last has tol 0, so it
  // runs all 200 sweeps.
  for (const Case c : {Case{0.1, 0.5, 1e-8}, Case{1.0, 1.0, 1e-6}, Case{0.0, 0.5, 1e-10}, Case{0.5, 0.0, 0.0}}) {
    SCOPED_TRACE("alpha " + std::to_string(c.alpha) + " l1_ratio " + std::to_string(c.l1_ratio));
    auto got = coordinate_descent(x, y, 200, std::nullopt, c.alpha, c.l1_ratio, c.tol);
    ASSERT_TRUE(got.ok());
    const CoordinateDescentResult want = reference_descent(x, y, 200, c.alpha, c.l1_ratio, c.tol);
    EXPECT_EQ(got->n_iter, want.n_iter);
    EXPECT_EQ(got->converged, want.converged);
    // A fatal assertion, because the loop below indexes both histories by the length of the
    // reference one.
    ASSERT_EQ(got->objective_history.size(), want.objective_history.size());
    for (std::size_t i = 0; i < want.objective_history.size(); ++i) {
      EXPECT_NEAR(got->objective_history[i], want.objective_history[i], 1e-12 * std::fabs(want.objective_history[i]));
    }
    for (std::size_t j = 0; j < 6; ++j) EXPECT_NEAR(got->coef[j], want.coef[j], 1e-12);
  }
}

// 3,000 x 100 forms its residual on the pool; a column-major view is read
// in place. Both follow the reference, and the layouts agree bit for bit.
TEST(CoordinateDescent, LargeAndColumnMajorProblemsFollowTheReference) {
  const Matrix x = random_matrix(3000, 100, 33);
  const std::vector<double> y = column_of(random_matrix(3000, 1, 34), 0);
  Matrix columns(100, 3000);
  for (std::size_t i = 0; i < 3000; ++i) {
    // Stores x transposed, so that viewing it transposed again gives the same 3000 x 100 problem
    // with each feature's values side by side in memory.
    for (std::size_t j = 0; j < 100; ++j) columns(j, i) = x(i, j);
  }
  auto rows = coordinate_descent(x, y, 6, std::nullopt, 5.0, 0.5, 0.0);
  auto in_place = coordinate_descent(columns.view().transposed(), y, 6, std::nullopt, 5.0, 0.5, 0.0);
  ASSERT_TRUE(rows.ok() && in_place.ok());
  // Exact equality means the order of additions must not depend on the layout, since
  // floating-point sums change with their order. The reference may add in another order and is
  // therefore compared with a tolerance.
  EXPECT_EQ(rows->coef, in_place->coef);
  EXPECT_EQ(rows->objective_history, in_place->objective_history);
  const CoordinateDescentResult want = reference_descent(x, y, 6, 5.0, 0.5, 0.0);
  ASSERT_EQ(rows->n_iter, want.n_iter);
  for (std::size_t i = 0; i < want.objective_history.size(); ++i) {
    EXPECT_NEAR(rows->objective_history[i], want.objective_history[i], 1e-10 * std::fabs(want.objective_history[i]));
  }
  for (std::size_t j = 0; j < 100; ++j) EXPECT_NEAR(rows->coef[j], want.coef[j], 1e-10);
}

TEST(CoordinateDescent, WithoutPenaltyReachesLeastSquares) {
  const Matrix x = random_matrix(40, 3, 41);
  const Matrix y = random_matrix(40, 1, 42);
  // With alpha 0 both penalties vanish, and what remains is the least-squares problem lstsq
  // solves. Neither call fits an intercept, so the coefficients can be compared directly; the
  // 10,000 sweeps are a ceiling that converged shows was not what ended the run.
  auto cd = coordinate_descent(x, column_of(y, 0), 10'000, std::nullopt, 0.0, 0.5, 1e-14);
  ASSERT_TRUE(cd.ok());
  EXPECT_TRUE(cd->converged);
  auto ls = lstsq(x, y);
  for (std::size_t j = 0; j < 3; ++j) EXPECT_NEAR(cd->coef[j], (*ls)(j, 0), 1e-10);
}

TEST(CoordinateDescent, SweepLimits) {
  const Matrix x = matrix_of({{1, 0.5}, {0.2, 1}, {0.3, 0.1}});
  const std::vector<double> y{1, 2, 3};
  struct Case {
    const char* name;
    std::uint64_t max_iter;
    double tol;
    std::uint64_t want_sweeps;
    bool want_converged;
  };
  // The history gains one entry per sweep, so the cap also bounds its memory: a million doubles
  // take 8 MB, whatever max_iter asks for.
  const Case cases[] = {
      {"max_iter 0 returns the start", 0, 1e-4, 0, false},
      {"tol 0 runs every sweep", 25, 0.0, 25, false},
      {"max_iter is capped at a million sweeps", 5'000'000, 0.0, 1'000'000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Named rather than temporary, because it is handed over as a view and is read again after the
    // call.
    const std::vector<double> start{0.25, -0.5};
    auto r = coordinate_descent(x, y, c.max_iter, VectorView(start), 0.1, 0.5, c.tol);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->n_iter, c.want_sweeps);
    EXPECT_EQ(r->objective_history.size(), c.want_sweeps);
    EXPECT_EQ(r->converged, c.want_converged);
    if (c.want_sweeps == 0) EXPECT_EQ(r->coef, start);
  }
}

TEST(CoordinateDescent, EdgeProblems) {
  // No columns: every sweep changes nothing, the first converges.
  auto none = coordinate_descent(Matrix(3, 0), std::vector<double>{1, 2, 2}, 100, std::nullopt, 0.5, 0.5, 1e-4);
  ASSERT_TRUE(none.ok());
  // With no coefficients the residual is y itself: 0.5 * (1 + 4 + 4) = 4.5.
  EXPECT_EQ(none->objective_history, std::vector<double>{4.5});
  EXPECT_TRUE(none->converged);
  EXPECT_EQ(none->n_iter, 1u);
  // Pure lasso with alpha above every |x_j . y|: nothing moves.
  const Matrix x = matrix_of({{1, 0}, {0, 1}, {1, 1}});
  const std::vector<double> y{1, 2, 3};  // x^T y = (4, 5)
  auto flat = coordinate_descent(x, y, 100, std::nullopt, 5.5, 1.0, 1e-12);
  ASSERT_TRUE(flat.ok());
  // The threshold 5.5 exceeds both 4 and 5, so both coordinates stay at 0 and the objective is 0.5
  // * (1 + 4 + 9) = 7. At alpha 4.5 the second would move to (5 - 4.5) / 2 = 0.25.
  EXPECT_EQ(flat->coef, (std::vector<double>{0.0, 0.0}));
  EXPECT_EQ(flat->n_iter, 1u);
  EXPECT_TRUE(flat->converged);
  EXPECT_EQ(flat->objective_history, std::vector<double>{7.0});
}

TEST(CoordinateDescent, RefusesBadArguments) {
  const Matrix x = matrix_of({{1}});
  auto negative = coordinate_descent(x, std::vector<double>{1}, 10, std::nullopt, -0.1, 0.5, 1e-4);
  ASSERT_FALSE(negative.ok());
  EXPECT_EQ(negative.error().to_string(), "invalid parameter `alpha`: must be >= 0");
  auto short_y = coordinate_descent(x, std::vector<double>{1, 2}, 10, std::nullopt, 0.1, 0.5, 1e-4);
  ASSERT_FALSE(short_y.ok());
  EXPECT_EQ(short_y.error().to_string(), "dimension mismatch: expected 1 samples, got 2 samples");
  // Two starting values for one column: the start is measured against the columns of x and y
  // against its rows, hence features in one message and samples in the other.
  const std::vector<double> start{1, 2};
  auto long_start = coordinate_descent(x, std::vector<double>{1}, 10, VectorView(start), 0.1, 0.5, 1e-4);
  ASSERT_FALSE(long_start.ok());
  EXPECT_EQ(long_start.error().to_string(), "dimension mismatch: expected 1 features, got 2 features");
  // A NaN alpha is the estimators' to refuse; it runs here.
  EXPECT_TRUE(coordinate_descent(x, std::vector<double>{1}, 3, std::nullopt, std::nan(""), 0.5, 1e-4).ok());
}

}  // namespace
}  // namespace quorvel::ml::linalg
