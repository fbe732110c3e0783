#include "ml/optim/lbfgs.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <span>
#include <vector>

namespace quorvel::ml::optim {
namespace {

// 0.5 sum c_j (v_j - t_j)^2, counting its evaluations.
struct Quadratic {
  std::vector<double> c;
  std::vector<double> t;
  int* calls;
  double operator()(std::span<const double> v, std::span<double> g) const {
    ++*calls;
    double f = 0.0;
    for (std::size_t j = 0; j < v.size(); ++j) {
      const double r = v[j] - t[j];
      f += 0.5 * c[j] * r * r;
      g[j] = c[j] * r;
    }
    return f;
  }
};

TEST(Lbfgs, ConvergesOnAnIllConditionedQuadratic) {
  int calls = 0;
  const Quadratic q{{1.0, 10.0, 100.0}, {1.0, -2.0, 0.5}, &calls};
  const LbfgsResult r = lbfgs_minimize(q, 3, 200, 1e-10);
  ASSERT_EQ(r.params.size(), 3u);
  for (std::size_t j = 0; j < 3; ++j) EXPECT_NEAR(r.params[j], q.t[j], 1e-9);
  EXPECT_LT(r.n_iter, 200u);
}

TEST(Lbfgs, IterationCountRules) {
  struct Case {
    std::uint64_t max_iter;
    double tol;
    std::uint64_t want_iter;
    bool at_zero;
  };
  for (const Case c : {Case{0, 1e-4, 0, true},      // no gradient test at all
                       Case{5, 0.0, 5, false},      // tol 0 never passes
                       Case{5, 1e6, 1, true},       // the start already meets tol
                       Case{1, 1e-12, 1, false}}) {  // one steepest-descent line search
    SCOPED_TRACE(c.max_iter);
    int calls = 0;
    const Quadratic q{{1.0, 3.0}, {2.0, 1.0}, &calls};
    const LbfgsResult r = lbfgs_minimize(q, 2, c.max_iter, c.tol);
    EXPECT_EQ(r.n_iter, c.want_iter);
    EXPECT_EQ(r.params[0] == 0.0 && r.params[1] == 0.0, c.at_zero);
  }
}

TEST(Lbfgs, FirstStepIsSteepestDescentOfLengthOne) {
  // f = 0.5 |v - t|^2 at 0 has g = -t; step 1 along t reaches t at once.
  int calls = 0;
  const Quadratic q{{1.0, 1.0}, {0.25, -0.75}, &calls};
  const LbfgsResult r = lbfgs_minimize(q, 2, 1, 1e-12);
  EXPECT_EQ(r.params, (std::vector<double>{0.25, -0.75}));
  EXPECT_EQ(calls, 2);  // the start and one accepted trial
}

TEST(Lbfgs, NoDecreaseTakesTheTwentyFirstTrial) {
  // Loss rises in every direction from 0 but the gradient points at 1:
  // every trial fails, so 21 evaluations and a move of 0.5^20 d.
  for (const bool nan_loss : {false, true}) {
    SCOPED_TRACE(nan_loss);
    int calls = 0;
    auto objective = [&](std::span<const double> v, std::span<double> g) {
      ++calls;
      g[0] = -1.0;
      if (calls == 1) return 0.0;
      return nan_loss ? std::numeric_limits<double>::quiet_NaN() : 1.0 + v[0] * v[0];
    };
    const LbfgsResult r = lbfgs_minimize(objective, 1, 1, 0.0);
    EXPECT_EQ(calls, 1 + 21);
    EXPECT_EQ(r.params[0], 9.5367431640625e-07);
    EXPECT_EQ(r.n_iter, 1u);
  }
}

TEST(Lbfgs, HistoryKeepsTenPairsAndSkipsFlatCurvature) {
  LbfgsHistory h;
  EXPECT_FALSE(h.add({1.0}, {1e-16}));  // s.y = 1e-16 <= 1e-15
  EXPECT_FALSE(h.add({1.0}, {std::numeric_limits<double>::quiet_NaN()}));
  EXPECT_EQ(h.size(), 0u);
  for (int i = 1; i <= 11; ++i) EXPECT_TRUE(h.add({static_cast<double>(i)}, {1.0}));
  ASSERT_EQ(h.size(), 10u);
  EXPECT_EQ(h[0].s[0], 2.0);  // the first pair was dropped
  EXPECT_EQ(h[9].s[0], 11.0);
  EXPECT_EQ(h[9].rho, 1.0 / 11.0);
}

TEST(Lbfgs, DirectionIsMinusGradientWithoutHistoryAndNewtonOnOnePair) {
  const LbfgsHistory empty;
  EXPECT_EQ(lbfgs_direction(std::vector<double>{1.0, -2.0}, empty), (std::vector<double>{-1.0, 2.0}));
  // One pair of a 1-D quadratic with curvature 4: the direction is -g / 4.
  LbfgsHistory h;
  ASSERT_TRUE(h.add({0.5}, {2.0}));
  EXPECT_DOUBLE_EQ(lbfgs_direction(std::vector<double>{8.0}, h)[0], -2.0);
}

}  // namespace
}  // namespace quorvel::ml::optim
