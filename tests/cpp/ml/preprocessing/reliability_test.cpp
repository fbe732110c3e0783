// The encoders, the label classes and the quantile transform over NaN, both
// infinities, ±1e300, -0.0 and empty fits; polynomial features at degree
// 2^31 and over 10^6 columns; one-hot and binarised outputs of 10^6 x 10^6;
// the imputers over the same values and the nearest-neighbour imputer's
// memory on 2,000 rows with NaN distances.
// Each case gives its typed error or the right output, and no single
// allocation passes 1 GB. The largest allocation is measured by this
// binary's operator new; under AddressSanitizer (which brings its own) the
// run sets ASAN_OPTIONS=max_allocation_size_mb=1024 instead, so a larger
// request fails the run there.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "ml/core/rng.hpp"
#include "ml/preprocessing/preprocessing.hpp"
#include "preprocessing_test_support.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define QV_TRACKS_ALLOCATIONS 0
#else
#define QV_TRACKS_ALLOCATIONS 1
namespace {
std::atomic<std::size_t> g_largest_allocation{0};
}
void* operator new(std::size_t n) {
  std::size_t seen = g_largest_allocation.load(std::memory_order_relaxed);
  while (n > seen && !g_largest_allocation.compare_exchange_weak(seen, n, std::memory_order_relaxed)) {
  }
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#endif

namespace quorvel::ml::preprocessing {
namespace {

using namespace testing;
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
const std::string kNanText = "invalid input: input contains NaN — preprocess with imputation or removal";
constexpr std::size_t kGigabyte = std::size_t{1} << 30;

// Fails the test if anything allocated during its life asked for more than 1 GB at once.
class AllocationBound {
 public:
  AllocationBound() {
#if QV_TRACKS_ALLOCATIONS
    g_largest_allocation.store(0);
#endif
  }
  ~AllocationBound() {
#if QV_TRACKS_ALLOCATIONS
    EXPECT_LE(g_largest_allocation.load(), kGigabyte);
#endif
  }
};

Matrix one_column(const std::vector<double>& v) {
  Matrix m(v.size(), 1);
  for (std::size_t i = 0; i < v.size(); ++i) m(i, 0) = v[i];
  return m;
}

const std::vector<double> kAwkward{1e300, -1e300, -0.0, 0.0, 2.5, -2.5, kInf, -kInf};

TEST(PreprocessingReliability, EncodersOverAwkwardValues) {
  AllocationBound bound;
  const Matrix finite = one_column({1e300, -1e300, -0.0, 0.0, 2.5, -2.5});
  auto onehot = OneHotEncoder().fit(finite);
  ASSERT_TRUE(onehot.ok());
  EXPECT_EQ(onehot->categories()[0], (std::vector<std::int64_t>{kMin, -2, 0, 2, kMax}));
  auto extremes = onehot->transform(one_column({kInf, -kInf, -0.0}));
  ASSERT_TRUE(extremes.ok());
  EXPECT_EQ(*extremes, matrix_of({{0, 0, 0, 0, 1}, {1, 0, 0, 0, 0}, {0, 0, 1, 0, 0}}));
  EXPECT_EQ(error_text(onehot->transform(one_column({0, kNan}))), kNanText);
  EXPECT_EQ(error_text(OneHotEncoder().fit(one_column(kAwkward))),
            "invalid input: OneHotEncoder does not support NaN or Inf values");

  auto ordinal = OrdinalEncoder().fit(one_column(kAwkward));
  ASSERT_TRUE(ordinal.ok());
  EXPECT_EQ(ordinal->categories()[0], (std::vector<std::int64_t>{kMin, -2, 0, 2, kMax}));
  auto positions = ordinal->transform(one_column(kAwkward));
  ASSERT_TRUE(positions.ok());
  EXPECT_EQ(column(*positions, 0), (std::vector<double>{4, 0, 2, 2, 3, 1, 4, 0}));
  EXPECT_EQ(error_text(OrdinalEncoder().fit(one_column({1, kNan}))), kNanText);
  EXPECT_EQ(error_text(ordinal->transform(one_column({kNan}))), kNanText);

  auto labels = fit_label_classes(kAwkward);
  ASSERT_TRUE(labels.ok());
  EXPECT_EQ(labels->classes(), (std::vector<std::int64_t>{kMin, -2, 0, 2, kMax}));
  auto encoded = labels->transform(kAwkward);
  ASSERT_TRUE(encoded.ok());
  auto decoded = labels->inverse_transform(*encoded);
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ((*decoded)[0], static_cast<double>(kMax));
  auto bins = labels->binarize(kAwkward);
  ASSERT_TRUE(bins.ok());
  EXPECT_EQ(bins->cols(), 5u);
  for (std::size_t i = 0; i < bins->rows(); ++i) {
    const auto r = row(*bins, i);
    EXPECT_EQ(std::count(r.begin(), r.end(), 1.0), 1);
  }
  EXPECT_EQ(error_text(labels->binarize(std::vector<double>{kNan})), kNanText);
  EXPECT_EQ(error_text(labels->inverse_transform(std::vector<double>{-kInf, kInf})),
            "invalid input: encoded value 18446744073709551615 out of range — only 5 classes known");
}

TEST(PreprocessingReliability, EmptyFits) {
  AllocationBound bound;
  auto onehot = OneHotEncoder().fit(Matrix(0, 2));
  ASSERT_TRUE(onehot.ok());
  EXPECT_EQ(error_text(onehot->transform(matrix_of({{1, 2}}))), "invalid input: unknown category 1 in feature 0");
  auto lenient = OneHotEncoder({std::nullopt, std::nullopt, true, DropCategory::First}).fit(Matrix(0, 2));
  ASSERT_TRUE(lenient.ok());
  auto nothing = lenient->transform(matrix_of({{1, 2}}));
  ASSERT_TRUE(nothing.ok());
  EXPECT_EQ(nothing->cols(), 0u);
  auto ordinal = OrdinalEncoder().fit(Matrix(0, 1));
  ASSERT_TRUE(ordinal.ok());
  EXPECT_EQ(error_text(ordinal->transform(matrix_of({{-0.0}}))), "invalid input: unknown category 0 in feature 0");
  EXPECT_EQ(error_text(LabelBinarizer().fit(std::vector<double>{})), "invalid input: y has 0 samples");
  const LabelClasses none = LabelClasses::from_classes({});
  for (double v : {0.0, -0.0, 1e300, kInf}) EXPECT_FALSE(none.binarize(std::vector<double>{v}).ok());
  EXPECT_FALSE(none.transform(std::vector<double>{0}).ok());
  EXPECT_EQ(error_text(none.inverse_transform(std::vector<double>{0})),
            "invalid input: encoded value 0 out of range — only 0 classes known");
  auto quantiles = QuantileTransformer().fit(Matrix(0, 3));
  ASSERT_TRUE(quantiles.ok());
  EXPECT_EQ(*quantiles->transform(matrix_of({{kNan, kInf, -1e300}})), matrix_of({{0.5, 0.5, 0.5}}));
}

TEST(PreprocessingReliability, QuantilesOverExtremes) {
  AllocationBound bound;
  const Matrix x = one_column({1e300, -1e300, -0.0, 0.0, 2.5, -2.5});
  for (QuantileOutput output : {QuantileOutput::Uniform, QuantileOutput::Normal}) {
    auto fitted = QuantileTransformer({4, output}).fit(x);
    ASSERT_TRUE(fitted.ok());
    auto out = fitted->transform(one_column({kNan, kInf, -kInf, 1e300, -1e300, -0.0, 1.0}));
    ASSERT_TRUE(out.ok());
    const auto c = column(*out, 0);
    EXPECT_TRUE(std::isnan(c[0]));
    for (std::size_t i = 1; i < c.size(); ++i) EXPECT_TRUE(std::isfinite(c[i])) << i;
    EXPECT_LT(c[2], c[5]);
    EXPECT_LT(c[5], c[1]);
  }
  EXPECT_EQ(error_text(QuantileTransformer().fit(one_column({1, kInf}))),
            "invalid input: input contains Inf — scale or clip extreme values");
  auto many = QuantileTransformer({std::numeric_limits<std::int64_t>::max(), QuantileOutput::Uniform}).fit(x);
  ASSERT_TRUE(many.ok());
  EXPECT_EQ(many->references().size(), 6u);
}

TEST(PreprocessingReliability, PolynomialSizesAreRefusedBeforeAllocating) {
  AllocationBound bound;
  const std::int64_t two_31 = std::int64_t{1} << 31;
  EXPECT_EQ(error_text(PolynomialFeatures({two_31, false, true}).fit(Matrix(3, 1))),
            "invalid input: 3 x 2147483649 result is too large to allocate");
  // Without the bias the outputs fit the limit, but the term list does not.
  EXPECT_EQ(error_text(PolynomialFeatures({two_31, false, false}).fit(Matrix(1, 1))),
            "invalid input: 4294967296 x 1 result is too large to allocate");
  EXPECT_FALSE(PolynomialFeatures({two_31, false, true}).fit(Matrix(1, 40)).ok());
  EXPECT_FALSE(PolynomialFeatures({std::numeric_limits<std::int64_t>::max(), true, true}).fit(Matrix(1, 70)).ok());
  const Matrix wide(1, 1'000'000);
  EXPECT_EQ(error_text(PolynomialFeatures().fit(wide)),
            "invalid input: 1 x 500001500001 result is too large to allocate");
  EXPECT_EQ(error_text(PolynomialFeatures({2, true, true}).fit(wide)),
            "invalid input: 1 x 500000500001 result is too large to allocate");
  auto linear = PolynomialFeatures({1, false, true}).fit_transform(wide);
  ASSERT_TRUE(linear.ok());
  EXPECT_EQ(linear->transformed.cols(), 1'000'001u);
  EXPECT_EQ(linear->transformed(0, 0), 1.0);
  EXPECT_EQ(linear->transformed(0, 1'000'000), 0.0);
  // Fitted on few rows, a transform of many is bounded again.
  auto fitted = PolynomialFeatures({3, false, true}).fit(Matrix(1, 200));
  ASSERT_TRUE(fitted.ok());
  EXPECT_EQ(error_text(fitted->transform(Matrix(2000, 200))),
            "invalid input: 2000 x 1373701 result is too large to allocate");
}

TEST(PreprocessingReliability, IndicatorOutputsAreRefusedBeforeAllocating) {
  AllocationBound bound;
  const std::size_t n = 1'000'000;
  std::vector<double> distinct(n);
  for (std::size_t i = 0; i < n; ++i) distinct[i] = static_cast<double>(i);
  const Matrix x = one_column(distinct);
  auto onehot = OneHotEncoder().fit(x);
  ASSERT_TRUE(onehot.ok());
  EXPECT_EQ(onehot->categories()[0].size(), n);
  EXPECT_EQ(error_text(onehot->transform(x)), "invalid input: 1000000 x 1000000 result is too large to allocate");
  auto labels = LabelBinarizer().fit(distinct);
  ASSERT_TRUE(labels.ok());
  EXPECT_EQ(error_text(labels->binarize(distinct)), "invalid input: 1000000 x 1000000 result is too large to allocate");
  // Few rows of the same encoders are answered.
  auto few = onehot->transform(one_column({7, 999'999}));
  ASSERT_TRUE(few.ok());
  EXPECT_EQ((*few)(0, 7), 1.0);
  EXPECT_EQ((*few)(1, n - 1), 1.0);
}

TEST(PreprocessingReliability, ImputersOverAwkwardValues) {
  // Every awkward value beside NaN in each column: each strategy either
  // answers with a fill taken from the column or refuses; nothing crashes.
  Matrix x(kAwkward.size() + 1, 2);
  for (std::size_t i = 0; i < kAwkward.size(); ++i) {
    x(i, 0) = kAwkward[i];
    x(i, 1) = kAwkward[kAwkward.size() - 1 - i];
  }
  x(kAwkward.size(), 0) = kNan;
  x(kAwkward.size(), 1) = kNan;
  for (ImputeStrategy s : {ImputeStrategy::Mean, ImputeStrategy::Median, ImputeStrategy::MostFrequent,
                           ImputeStrategy::Constant}) {
    auto fitted = SimpleImputer(SimpleImputerParams{s, 0.0, kNaNMarker, true}).fit(x);
    ASSERT_TRUE(fitted.ok()) << static_cast<int>(s);
    const Matrix out = *fitted->transform(x);
    EXPECT_EQ(out(kAwkward.size(), 2), 1.0);
    EXPECT_EQ(out(0, 0), 1e300);
  }
  // Most frequent over all-distinct values: the smallest, -inf.
  auto mode = SimpleImputer(SimpleImputerParams{ImputeStrategy::MostFrequent}).fit(x);
  EXPECT_EQ(mode->fill_values()[0], -kInf);
  // Iterative: +inf and -inf make the sums NaN; that shows as NaN, no crash.
  auto iterative = IterativeImputer().fit(x);
  ASSERT_TRUE(iterative.ok());
  EXPECT_EQ(iterative->transform(x)->rows(), x.rows());
}

TEST(PreprocessingReliability, NearestNeighboursNeverHoldAllDistancesAtOnce) {
  // 2,000 x 20 with 30% missing and infinities, so NaN and infinite
  // distances are common. The largest single allocation stays near the size
  // of the data (a 2,000 x 2,000 distance block would be ten times larger),
  // present entries pass unchanged, and most missing ones are filled.
  const std::size_t n = 2000, c = 20;
  MlRng rng(31);
  Matrix x(n, c);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < c; ++j) {
      const auto r = rng.below(100);
      x(i, j) = r < 30 ? kNan : r == 30 ? kInf : r == 31 ? -kInf : static_cast<double>(rng.below(1 << 20)) - 5e5;
    }
  }
  AllocationBound bound;
#if QV_TRACKS_ALLOCATIONS
  g_largest_allocation.store(0);
#endif
  auto fitted = KNNImputer(KNNImputerParams{5}).fit(x);
  ASSERT_TRUE(fitted.ok());
  const Matrix out = *fitted->transform(x);
#if QV_TRACKS_ALLOCATIONS
  EXPECT_LE(g_largest_allocation.load(), n * c * sizeof(double));
#endif
  std::size_t missing = 0, filled = 0;
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < c; ++j) {
      if (std::isnan(x(i, j))) {
        ++missing;
        filled += std::isnan(out(i, j)) ? 0 : 1;
      } else {
        EXPECT_TRUE(same_bits(out(i, j), x(i, j))) << i << "," << j;
      }
    }
  }
  EXPECT_GT(filled, missing / 2);
}

}  // namespace
}  // namespace quorvel::ml::preprocessing
