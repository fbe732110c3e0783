/*
 * Checks the kernel function one pair of rows at a time, then the cache that keeps whole rows of
 * its values. The pair tests hold each kernel kind against its formula and a column-strided view
 * against contiguous storage. The cache tests use tiny capacities and follow which rows remain
 * after inserts, lookups, evictions and refused values. Each test builds its own cache, so they
 * can run in any order.
 */
#include "ml/svm/kernels.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "svm_test_support.hpp"

namespace quorvel::ml::svm {
namespace {

using testing::error_text;
using testing::matrix_of;

TEST(SvmKernel, TheFourFormulas) {
  const Matrix a = matrix_of({{1, 2, 3}});
  const Matrix b = matrix_of({{-1, 0.5, 2}});
  const double dot = -1 + 1 + 6;  // 6
  // Squared differences 2*2, 1.5*1.5 and 1*1, in all 7.25; the rbf case takes this sum without a
  // square root.
  const double dist = 4 + 2.25 + 1;
  // The linear case sets gamma, coef0 and degree to 9 and still wants the bare 6, so none of them
  // may enter. The second degree 0 case has base 2 * 6 - 12 = 0, which pins 0 to the power 0 at 1.
  const struct {
    KernelSettings settings;
    double want;
  } cases[] = {
      {{SvmKernel::Linear, 9.0, 9.0, 9}, dot},
      {{SvmKernel::Rbf, 0.3, 0.0, 3}, std::exp(-0.3 * dist)},
      {{SvmKernel::Poly, 0.5, 1.0, 3}, std::pow(0.5 * dot + 1.0, 3)},
      {{SvmKernel::Poly, 0.5, 1.0, 0}, 1.0},  // degree 0 is 1 whatever the base
      {{SvmKernel::Poly, 2.0, -12.0, 0}, 1.0},
      {{SvmKernel::Poly, 1.0, 0.0, 5}, std::pow(dot, 5)},
      {{SvmKernel::Sigmoid, 0.1, -0.2, 3}, std::tanh(0.1 * dot - 0.2)},
  };
  for (const auto& c : cases) {
    const KernelFn k = make_kernel(c.settings.kernel, c.settings.gamma, c.settings.coef0, c.settings.degree);
    // The tolerance is relative above 1 and absolute below: 6^5 = 7776 allows about 7.8e-9, while
    // the tanh and rbf values allow 1e-12.
    EXPECT_NEAR(k(a, 0, b, 0), c.want, 1e-12 * std::max(1.0, std::fabs(c.want)))
        << static_cast<int>(c.settings.kernel) << " degree " << c.settings.degree;
  }
  // rbf of a point with itself is exactly 1.
  const Matrix p = matrix_of({{1e10, -3.5, 0.25}});
  EXPECT_EQ(make_kernel(SvmKernel::Rbf, 123.0, 0, 3)(p, 0, p, 0), 1.0);
}

TEST(SvmKernel, StridedViewsGiveTheContiguousValues) {
  // The same rows read through a transposed (column-strided) view.
  const Matrix rows = matrix_of({{1, 2, 3}, {-1, 0.5, 2}});
  // Each sample is a column here, so row 0 of the transposed view reads 1, 2, 3 with a stride.
  const Matrix cols = matrix_of({{1, -1}, {2, 0.5}, {3, 2}});
  const MatrixView strided = cols.view().transposed();
  for (const SvmKernel kind : {SvmKernel::Linear, SvmKernel::Rbf, SvmKernel::Poly, SvmKernel::Sigmoid}) {
    const KernelFn k = make_kernel(kind, 0.2, 0.5, 2);
    EXPECT_DOUBLE_EQ(k(strided, 0, strided, 1), k(rows, 0, rows, 1));
  }
}

TEST(KernelCache, EvictsTheLeastRecentlyUsedRow) {
  KernelCache cache(2);
  const auto row = [](double v) { return std::make_shared<const std::vector<double>>(1, v); };
  cache.insert(0, row(10));
  cache.insert(1, row(11));
  // A lookup counts as a use. Without this one, row 0 would be the oldest and the next insert
  // would drop it instead of row 1.
  ASSERT_NE(cache.get(0), nullptr);  // 0 is now the most recent
  cache.insert(2, row(12));
  EXPECT_EQ(cache.size(), 2u);
  EXPECT_EQ(cache.get(1), nullptr);
  ASSERT_NE(cache.get(0), nullptr);
  ASSERT_NE(cache.get(2), nullptr);
  EXPECT_EQ((*cache.get(2))[0], 12);
  // Re-inserting a cached index replaces it and evicts nothing.
  cache.insert(0, row(20));
  EXPECT_EQ(cache.size(), 2u);
  EXPECT_EQ((*cache.get(0))[0], 20);
  ASSERT_NE(cache.get(2), nullptr);
}

TEST(KernelCache, RowsAreComputedOnceAndOutliveEviction) {
  const Matrix x = matrix_of({{0}, {1}, {3}});
  const KernelFn k = make_kernel(SvmKernel::Linear, 1, 0, 1);
  KernelCache cache(2);
  auto r1 = cache.row(x, 1, k);
  ASSERT_TRUE(r1.ok()) << error_text(r1);
  EXPECT_EQ(**r1, (std::vector<double>{0, 1, 3}));
  auto again = cache.row(x, 1, k);
  // Pointers are compared because a recomputed row would hold equal values and hide a miss.
  EXPECT_EQ(again->get(), r1->get());  // a hit, not a recomputation
  ASSERT_TRUE(cache.row(x, 0, k).ok());
  ASSERT_TRUE(cache.row(x, 2, k).ok());  // evicts row 1
  EXPECT_EQ(cache.get(1), nullptr);
  // r1 shares ownership of the row, so eviction only ends the cache's own hold on it.
  EXPECT_EQ(**r1, (std::vector<double>{0, 1, 3}));  // the handed-out row is still whole
}

TEST(KernelCache, TrainingCacheIsBoundedAndSized) {
  // The capacity is n held between 2 and 512: one sample still gets 2 rows, 100000 samples get
  // 512.
  const struct {
    std::size_t n;
    std::size_t capacity;
  } cases[] = {{1, 2}, {2, 2}, {300, 300}, {512, 512}, {100000, 512}};
  for (const auto& c : cases) {
    auto cache = training_cache(c.n);
    ASSERT_TRUE(cache.ok()) << error_text(cache);
    EXPECT_EQ(cache->capacity(), c.capacity) << c.n;
  }
  // 512 rows of 2^23 values pass the 2^31-entry limit: refused before allocating.
  auto huge = training_cache(std::size_t{1} << 23);
  EXPECT_EQ(error_text(huge), "invalid input: 512 x 8388608 result is too large to allocate");
}

TEST(KernelCache, ANonFiniteKernelValueIsRefused) {
  // A linear kernel overflows on 1e300 values; an infinite gamma meets a zero distance.
  const Matrix big = matrix_of({{1e300}, {1e300}});
  KernelCache cache(2);
  auto r = cache.row(big, 0, make_kernel(SvmKernel::Linear, 1, 0, 1));
  EXPECT_EQ(error_text(r), "numerical error: kernel value is not finite: scale the features or lower gamma");
  // With no columns the distance is 0, and infinity times 0 is NaN, so this covers NaN where the
  // case above covers infinity.
  const Matrix empty_cols(2, 0);
  auto z = cache.row(empty_cols, 0,
                     make_kernel(SvmKernel::Rbf, std::numeric_limits<double>::infinity(), 0, 3));
  EXPECT_FALSE(z.ok());
  // Neither refused row may stay behind, or a later lookup would return it as a hit.
  EXPECT_EQ(cache.size(), 0u);
}

}  // namespace
}  // namespace quorvel::ml::svm
