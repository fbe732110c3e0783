/*
 * Drives the SMO solver directly, on problems small enough to work out by hand or to check against
 * the dual's constraints. select_working_set gets handmade multipliers and gradients, which pins
 * the choice of pair and the stopping rule. smo_solve then runs whole fits in both modes, where
 * SmoParams lists C, tol, the iteration budget, the tube width and the regression flag, in that
 * order.
 */
#include "ml/svm/smo.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "svm_test_support.hpp"

namespace quorvel::ml::svm {
namespace {

using testing::error_text;
using testing::matrix_of;
using testing::value_of;

const KernelFn kLinear = make_kernel(SvmKernel::Linear, 1, 0, 1);

TEST(SelectWorkingSet, MaximalViolatingPairWithLowestIndexOnTies) {
  const SmoParams params{1.0, 1e-3, 100, 0, false};
  const std::vector<double> y{-1, 1};
  std::vector<double> alpha{0, 0};
  std::vector<double> grad{-1, -1};
  const auto first = select_working_set(params, alpha, grad, y, 1.0);
  ASSERT_TRUE(first);
  // With both multipliers at 0, only row 1 can be raised and only row 0 can take the other side.
  // Their values of -y * grad are 1 and -1, so the gap is 2, the figure the tolerance checks below
  // rely on.
  EXPECT_EQ(*first, (std::pair<std::size_t, std::size_t>{1, 0}));
  // Four rows, two of each label, all tied: the lowest index of each set.
  const std::vector<double> y4{1, 1, -1, -1};
  const std::vector<double> a4(4, 0.0);
  const std::vector<double> g4(4, -1.0);
  const auto tied = select_working_set(params, a4, g4, y4, 1.0);
  ASSERT_TRUE(tied);
  EXPECT_EQ(*tied, (std::pair<std::size_t, std::size_t>{0, 2}));
  // One label only, or label 0 everywhere: a set is empty.
  const std::vector<double> same{1, 1};
  EXPECT_FALSE(select_working_set(params, alpha, grad, same, 1.0));
  const std::vector<double> zeros{0, 0};
  EXPECT_FALSE(select_working_set(params, alpha, grad, zeros, 1.0));
  // A gap exactly equal to tol continues; a smaller one stops.
  const SmoParams at_two{1.0, 2.0, 100, 0, false};
  EXPECT_TRUE(select_working_set(at_two, alpha, grad, y, 1.0));
  const SmoParams above{1.0, 2.0000001, 100, 0, false};
  EXPECT_FALSE(select_working_set(above, alpha, grad, y, 1.0));
}

TEST(SmoSolve, TwoPointsConvergeOnTheSecondIteration) {
  const Matrix x = matrix_of({{0}, {2}});
  const std::vector<double> y{-1, 1};
  SmoParams params{1.0, 1e-3, 2, 0, false};
  const SmoSolution s = value_of(smo_solve(params, x, y, kLinear));
  // The kernel values are 0 and 4 on the diagonal and 0 off it, so the first step is gap /
  // curvature = 2 / 4 = 0.5 for both rows. In classification coef holds multipliers without the
  // label's sign, so the row labelled -1 also shows +0.5.
  EXPECT_EQ(s.coef, (std::vector<double>{0.5, 0.5}));
  EXPECT_EQ(s.n_iter, 2u);
  EXPECT_DOUBLE_EQ(s.intercept, -1.0);
  // f(1) = 0.5 * 1 * 2 - 1 = 0.
  EXPECT_DOUBLE_EQ(s.coef[1] * 1 * 2 + s.intercept, 0.0);

  // One iteration reaches the solution, but it takes a second search to find no violating pair, so
  // a budget of 1 fails.
  params.max_iter = 1;
  EXPECT_EQ(error_text(smo_solve(params, x, y, kLinear)),
            "convergence failed after 1 iterations: SMO did not converge in 1 iterations (tol=1.00e-3)");
  params.max_iter = 0;
  auto none = smo_solve(params, x, y, kLinear);
  EXPECT_EQ(error_text(none),
            "convergence failed after 0 iterations: SMO did not converge in 0 iterations (tol=1.00e-3)");
}

TEST(SmoSolve, OneLabelConvergesAtOnceWithZeroIntercept) {
  const Matrix x = matrix_of({{0}, {1}, {2}});
  const std::vector<double> y{1, 1, 1};
  // With one label, multipliers that are non-negative and balance to zero can only be zero. The
  // first search finds no pair, which counts as convergence.
  const SmoSolution s = value_of(smo_solve(SmoParams{1.0, 1e-3, 5, 0, false}, x, y, kLinear));
  EXPECT_EQ(s.n_iter, 1u);
  EXPECT_EQ(s.coef, (std::vector<double>(3, 0.0)));
  EXPECT_EQ(s.intercept, 0.0);
}

TEST(SmoSolve, ClassificationSatisfiesTheDualConstraints) {
  const Matrix x = testing::walk_features();
  std::vector<double> y = testing::walk_labels(x);
  // The solver works on labels of -1 and +1, so the encoding is done before the call.
  for (double& v : y) v = v > 0 ? 1.0 : -1.0;
  const double C = 0.7;
  const SmoSolution s =
      value_of(smo_solve(SmoParams{C, 1e-6, 100000, 0, false}, x, y, make_kernel(SvmKernel::Rbf, 0.5, 0, 3)));
  double balance = 0;
  for (std::size_t i = 0; i < y.size(); ++i) {
    // The bounds are checked exactly, while the balance below gets a small allowance for rounding
    // in the sum.
    EXPECT_GE(s.coef[i], 0.0);
    EXPECT_LE(s.coef[i], C);
    balance += s.coef[i] * y[i];
  }
  EXPECT_NEAR(balance, 0.0, 1e-9);
}

TEST(SmoSolve, RegressionInsideTheTubeMovesNothing) {
  const Matrix x = matrix_of({{0}, {1}, {2}});
  // No target is further than 0.1 from zero, so the zero function already fits within the tube;
  // -0.1 sits right on its edge.
  const std::vector<double> y{0.05, -0.1, 0.09};
  const SmoSolution s = value_of(smo_solve(SmoParams{1.0, 1e-3, 3, 0.1, true}, x, y, kLinear));
  EXPECT_EQ(s.n_iter, 1u);
  EXPECT_EQ(s.coef, (std::vector<double>(3, 0.0)));
  EXPECT_EQ(s.intercept, 0.0);
  EXPECT_EQ(error_text(smo_solve(SmoParams{1.0, 1e-3, 0, 0.1, true}, x, y, kLinear)),
            "convergence failed after 0 iterations: SMO (SVR) did not converge in 0 iterations (tol=1.00e-3)");
}

TEST(SmoSolve, RegressionFitsALine) {
  // y = 2x on five points, a tube of 0.01 and room enough in C: predictions
  // land within the tube (plus tolerance) of the targets.
  const Matrix x = matrix_of({{-2}, {-1}, {0}, {1}, {2}});
  const std::vector<double> y{-4, -2, 0, 2, 4};
  const SmoSolution s = value_of(smo_solve(SmoParams{100.0, 1e-8, 100000, 0.01, true}, x, y, kLinear));
  for (std::size_t i = 0; i < y.size(); ++i) {
    double f = s.intercept;
    for (std::size_t k = 0; k < y.size(); ++k) f += s.coef[k] * x(k, 0) * x(i, 0);
    // 0.011 is the tube of 0.01 plus 0.001 of slack. In regression coef is signed, so the sum
    // above needs no labels.
    EXPECT_NEAR(f, y[i], 0.011) << i;
  }
}

}  // namespace
}  // namespace quorvel::ml::svm
