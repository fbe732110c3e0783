// Kernel values formed many at once (KernelColumns, the cache's row fill,
// the batched intercept sums and decision values) hold the same bits as the
// one-pair kernel loops, at any thread count.
#include "ml/svm/kernels.hpp"

#include <gtest/gtest.h>
#include <oneapi/tbb/global_control.h>

#include <bit>
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "ml/svm/fitted.hpp"
#include "ml/svm/smo.hpp"
#include "ml/svm/svc.hpp"
#include "svm_test_support.hpp"

namespace quorvel::ml::svm {
namespace {

using testing::error_text;
using testing::random_matrix;
using testing::value_of;

const KernelSettings kKinds[] = {
    {SvmKernel::Linear, 1.0, 0.0, 1},
    {SvmKernel::Rbf, 0.37, 0.0, 3},
    {SvmKernel::Poly, 0.2, 0.7, 3},
    {SvmKernel::Sigmoid, 0.05, -0.3, 3},
};

// Bit patterns compared, so a value that moved by one unit fails.
void expect_same_bits(const std::vector<double>& got, const std::vector<double>& want, const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t j = 0; j < got.size(); ++j) {
    ASSERT_EQ(std::bit_cast<std::uint64_t>(got[j]), std::bit_cast<std::uint64_t>(want[j]))
        << what << ", value " << j << ": " << got[j] << " vs " << want[j];
  }
}

TEST(KernelColumns, FillHoldsThePairKernelsBits) {
  // Row counts around the block of values formed together and past one
  // pooled piece; one column and many; a column-strided view.
  const struct {
    std::size_t rows, cols;
    bool transposed;
  } shapes[] = {{1, 3, false}, {63, 1, false}, {64, 20, false}, {65, 7, false}, {2500, 20, false},
                {130, 5, true}};
  for (const auto& shape : shapes) {
    const Matrix stored = shape.transposed ? random_matrix(shape.cols, shape.rows, 11)
                                           : random_matrix(shape.rows, shape.cols, 11);
    const MatrixView x = shape.transposed ? stored.view().transposed() : stored.view();
    const KernelColumns columns(x);
    ASSERT_TRUE(columns.copies(x));
    for (const KernelSettings& s : kKinds) {
      const KernelFn kernel(s);
      for (const std::size_t i : {std::size_t{0}, shape.rows - 1}) {
        std::vector<double> xi(shape.cols);
        for (std::size_t c = 0; c < shape.cols; ++c) xi[c] = x(i, c);
        std::vector<double> want(shape.rows);
        for (std::size_t j = 0; j < shape.rows; ++j) want[j] = kernel(x, i, x, j);
        std::vector<double> all(shape.rows);
        ASSERT_TRUE(columns.fill_all(kernel, xi.data(), all.data()));
        const std::string what = std::to_string(shape.rows) + " x " + std::to_string(shape.cols) + ", kind " +
                                 std::to_string(static_cast<int>(s.kernel)) + ", row " + std::to_string(i);
        expect_same_bits(all, want, what);
        // A part of the rows, starting inside a block.
        const std::size_t begin = shape.rows / 3;
        std::vector<double> part(shape.rows - begin);
        columns.fill(kernel, xi.data(), begin, shape.rows, part.data());
        expect_same_bits(part, std::vector<double>(want.begin() + static_cast<std::ptrdiff_t>(begin), want.end()),
                         what + ", from " + std::to_string(begin));
      }
    }
  }
}

TEST(KernelColumns, WeightedSumsAddInTheOrderOfTheLoop) {
  const Matrix sv = random_matrix(300, 6, 3);
  const Matrix queries = random_matrix(70, 6, 4);
  std::vector<double> weight(sv.rows());
  for (std::size_t k = 0; k < weight.size(); ++k) weight[k] = (k % 3 == 0 ? -1.0 : 0.5) * (1.0 + 1e-3 * k);
  for (const KernelSettings& s : kKinds) {
    const KernelFn kernel(s);
    std::vector<double> want(queries.rows());
    for (std::size_t r = 0; r < queries.rows(); ++r) {
      double d = 0.25;
      for (std::size_t k = 0; k < sv.rows(); ++k) d += weight[k] * kernel(sv, k, queries, r);
      want[r] = d;
    }
    expect_same_bits(KernelColumns(sv.view()).weighted_sums(kernel, queries.view(), weight, 0.25), want,
                     "kind " + std::to_string(static_cast<int>(s.kernel)));
  }
  // No rows: every sum is its start.
  const Matrix none(0, 6);
  const std::vector<double> starts = KernelColumns(none.view()).weighted_sums(KernelFn(kKinds[1]), queries.view(), {}, -2.0);
  EXPECT_EQ(starts, std::vector<double>(queries.rows(), -2.0));
}

TEST(KernelColumns, TrainingOutputsMatchTheDirectSums) {
  const Matrix x = random_matrix(400, 4, 5);
  std::vector<double> weight(x.rows(), 0.0);
  for (std::size_t k = 0; k < weight.size(); k += 3) weight[k] = 0.01 * static_cast<double>(k % 17) - 0.05;
  weight[7] = 5e-11;  // below the active bound: left out of both
  const std::vector<std::size_t> rows{399, 0, 12, 12, 200};
  for (const KernelSettings& s : kKinds) {
    const KernelFn kernel(s);
    std::vector<double> want;
    for (const std::size_t j : rows) want.push_back(training_output(x, weight, j, kernel));
    expect_same_bits(training_outputs(x, weight, rows, kernel), want,
                     "kind " + std::to_string(static_cast<int>(s.kernel)));
  }
}

TEST(KernelCache, ARowFilledOnThePoolIsTheSameOnAnyThreadCount) {
  const Matrix x = random_matrix(5000, 9, 6);
  const KernelFn kernel(kKinds[1]);
  std::vector<double> want(x.rows());
  for (std::size_t j = 0; j < x.rows(); ++j) want[j] = kernel(x, 4321, x, j);
  for (const std::size_t threads : {1, 3, 16}) {
    const tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
    KernelCache cache = training_cache(x.rows()).value();
    const KernelRow row = value_of(cache.row(x, 4321, kernel));
    ASSERT_NE(row, nullptr);
    expect_same_bits(*row, want, std::to_string(threads) + " threads");
  }
}

TEST(KernelCache, ANonFiniteValueFarIntoALongRowIsRefused) {
  // One huge row past the first pooled pieces makes the linear kernel overflow there alone.
  Matrix x = random_matrix(3000, 2, 8);
  x(2900, 0) = 1e300;
  x(2900, 1) = 1e300;
  KernelCache cache = training_cache(x.rows()).value();
  const KernelFn linear(kKinds[0]);
  EXPECT_TRUE(cache.row(x, 5, linear).ok());  // 1e300 times a value below 1 stays finite
  EXPECT_EQ(error_text(cache.row(x, 2900, linear)),
            "numerical error: kernel value is not finite: scale the features or lower gamma");
  EXPECT_EQ(cache.size(), 1u);
  // A miss on another matrix lays that one out instead of reading the first.
  const Matrix small = random_matrix(10, 2, 9);
  const KernelRow other = value_of(cache.row(small, 7, linear));
  ASSERT_NE(other, nullptr);
  ASSERT_EQ(other->size(), 10u);
  EXPECT_EQ((*other)[3], linear(small, 7, small, 3));
}

TEST(KernelCache, ARowPairHitsAndEvictsAsTwoRowCalls) {
  // Each case: the cache's capacity, the rows fetched first (one at a time),
  // then the pair (i, j). The evicting cases: i missing from a full cache
  // whose least recent row is j; both missing; i == j.
  const struct {
    std::size_t capacity;
    std::vector<std::size_t> before;
    std::size_t i, j;
  } cases[] = {
      {2, {}, 0, 1},        {2, {0, 1}, 0, 1},    {2, {0, 1}, 2, 0},    {2, {0, 1}, 2, 1},
      {2, {0, 1}, 2, 3},    {3, {4, 5, 6}, 7, 4}, {3, {4, 5}, 5, 7},    {2, {1}, 3, 3},
      {2, {1, 2}, 2, 2},    {3, {0, 1, 2}, 1, 0},
  };
  const Matrix x = random_matrix(8, 3, 21);
  const KernelFn kernel(kKinds[1]);
  for (const auto& c : cases) {
    KernelCache paired(c.capacity), single(c.capacity);
    for (const std::size_t r : c.before) {
      ASSERT_TRUE(paired.row(x, r, kernel).ok());
      ASSERT_TRUE(single.row(x, r, kernel).ok());
    }
    const auto both = value_of(paired.row_pair(x, c.i, c.j, kernel));
    const KernelRow ri = value_of(single.row(x, c.i, kernel));
    const KernelRow rj = value_of(single.row(x, c.j, kernel));
    const std::string what = "capacity " + std::to_string(c.capacity) + ", pair " + std::to_string(c.i) + ", " +
                             std::to_string(c.j);
    ASSERT_NE(both.first, nullptr) << what;
    ASSERT_NE(both.second, nullptr) << what;
    expect_same_bits(*both.first, *ri, what + ", row i");
    expect_same_bits(*both.second, *rj, what + ", row j");
    EXPECT_EQ(paired.size(), single.size()) << what;
    // The same rows cached, in the same order of use: evicting them one by
    // one with fresh rows drops them in the same order.
    for (std::size_t k = 0; k < c.capacity; ++k) {
      paired.insert(100 + k, ri);
      single.insert(100 + k, ri);
      for (std::size_t r = 0; r < x.rows(); ++r) {
        EXPECT_EQ(paired.get(r) != nullptr, single.get(r) != nullptr) << what << ", row " << r << ", step " << k;
      }
    }
  }
}

TEST(KernelCache, ARowPairRefusesABadRowAsTwoCallsWould) {
  // (bad row, pair, rows cached afterwards): a bad i is refused first and
  // leaves nothing; a good i with a bad j keeps i.
  Matrix x = random_matrix(6, 2, 22);
  x(4, 0) = 1e300;
  x(4, 1) = 1e300;
  const KernelFn linear(kKinds[0]);
  const struct {
    std::size_t i, j, cached;
  } cases[] = {{4, 1, 0}, {1, 4, 1}, {4, 4, 0}};
  for (const auto& c : cases) {
    KernelCache cache(4);
    EXPECT_EQ(error_text(cache.row_pair(x, c.i, c.j, linear)),
              "numerical error: kernel value is not finite: scale the features or lower gamma")
        << c.i << ", " << c.j;
    EXPECT_EQ(cache.size(), c.cached) << c.i << ", " << c.j;
  }
}

// The classification steps one at a time as written out: select_working_set,
// two kernel rows by pair calls, the update of every gradient entry.
std::vector<double> plain_dual(const SmoParams& p, const Matrix& x, const std::vector<double>& y,
                               const KernelFn& kernel, std::uint64_t& n_iter) {
  const std::size_t n = x.rows();
  std::vector<double> alpha(n, 0.0), grad(n, -1.0), ki(n), kj(n);
  for (std::uint64_t t = 1; t <= p.max_iter; ++t) {
    const auto pair = select_working_set(p, alpha, grad, y, p.C);
    if (!pair) {
      n_iter = t;
      return alpha;
    }
    const auto [i, j] = *pair;
    for (std::size_t k = 0; k < n; ++k) {
      ki[k] = kernel(x, i, x, k);
      kj[k] = kernel(x, j, x, k);
    }
    const double yi = y[i], yj = y[j], ai = alpha[i], aj = alpha[j];
    const double lo = yi != yj ? std::max(0.0, aj - ai) : std::max(0.0, ai + aj - p.C);
    const double hi = yi != yj ? std::min(p.C, p.C + aj - ai) : std::min(p.C, ai + aj);
    if (std::fabs(hi - lo) < 1e-12) continue;
    const double eta = kj[j] + ki[i] - 2.0 * ki[j];
    const double aj_new = eta > 0 ? std::clamp((yi * grad[i] - yj * grad[j]) * yj / eta + aj, lo, hi)
                                  : ((lo - aj) * grad[j] < (hi - aj) * grad[j] ? lo : hi);
    if (std::fabs(aj_new - aj) < 1e-12) continue;
    alpha[j] = aj_new;
    alpha[i] = ai + yi * yj * (aj - aj_new);
    const double si = yi * (alpha[i] - ai), sj = yj * (aj_new - aj);
    for (std::size_t k = 0; k < n; ++k) grad[k] += y[k] * (kj[k] * sj + ki[k] * si);
  }
  n_iter = 0;
  return alpha;
}

TEST(SmoSolve, TheBlockedScanFollowsTheOnePassRuleAcrossBlocks) {
  // Row k + 4096 repeats row k, so values of -y G tie across blocks of the
  // scan and the lowest index must still win; a third block is partly filled.
  const std::size_t half = 4096 + 700;
  const Matrix base = random_matrix(half, 3, 31);
  Matrix x(2 * half, 3);
  std::vector<double> y(x.rows());
  for (std::size_t r = 0; r < x.rows(); ++r) {
    const std::size_t src = r % half;
    for (std::size_t c = 0; c < 3; ++c) x(r, c) = base(src, c);
    const bool above = base(src, 0) - 0.4 * base(src, 2) > 0.05;
    y[r] = above != (src % 9 == 0) ? 1.0 : -1.0;
  }
  const SmoParams params{1.0, 1e-3, 200000, 0, false};
  // The rbf kernel alone: the linear one takes many more steps for the
  // same cover of the rule (minutes under the thread sanitizer).
  for (const KernelSettings& s : {kKinds[1]}) {
    const KernelFn kernel(s);
    std::uint64_t want_iter = 0;
    const std::vector<double> want = plain_dual(params, x, y, kernel, want_iter);
    ASSERT_GT(want_iter, 100u);
    const SmoSolution got = value_of(smo_solve(params, x, y, kernel));
    EXPECT_EQ(got.n_iter, want_iter) << static_cast<int>(s.kernel);
    expect_same_bits(got.coef, want, "kind " + std::to_string(static_cast<int>(s.kernel)));
  }
}

TEST(SvcFit, SameModelOnOneAndManyThreadsAndPairLoopDecisions) {
  // Enough rows that the cache evicts and every row fill and query batch is split.
  const Matrix x = random_matrix(2000, 5, 10);
  std::vector<double> y(x.rows());
  for (std::size_t i = 0; i < x.rows(); ++i) {
    const bool above = x(i, 0) + 0.5 * x(i, 1) * x(i, 2) > 0.1;
    y[i] = above != (i % 6 == 0) ? 1.0 : 0.0;  // some labels flipped, so many multipliers end at C
  }
  const Matrix test = random_matrix(800, 5, 12);
  SVCParams params;
  FittedSVC reference;
  {
    const tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
    reference = value_of(fit_svc(params, x, y));
  }
  ASSERT_GT(reference.support.size(), 600u);  // past the cache's 512 rows
  for (const std::size_t threads : {3, 16}) {
    const tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
    const FittedSVC fitted = value_of(fit_svc(params, x, y));
    EXPECT_EQ(fitted.support, reference.support) << threads;
    expect_same_bits(fitted.dual_coef, reference.dual_coef, std::to_string(threads) + " threads");
    EXPECT_EQ(std::bit_cast<std::uint64_t>(fitted.intercept), std::bit_cast<std::uint64_t>(reference.intercept));
  }
  const KernelFn kernel(reference.kernel);
  std::vector<double> want(test.rows());
  for (std::size_t r = 0; r < test.rows(); ++r) {
    double d = reference.intercept;
    for (std::size_t k = 0; k < reference.dual_coef.size(); ++k) {
      d += reference.dual_coef[k] * kernel(reference.support_vectors, k, test, r);
    }
    want[r] = d;
  }
  expect_same_bits(value_of(reference.decision_function(test)), want, "decision values");
}

}  // namespace
}  // namespace quorvel::ml::svm
