/*
 * Checks the two transforms that work on a row or entry by itself: Normalizer, which divides a row
 * by its norm, and Binarizer, which maps entries to 0 or 1. Small matrices with hand-worked
 * results go through the typed transform first, then through the dyn_ forms that take a DataSet.
 * Neither typed transform needs a fit, so a constructed object is used at once.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "ml/preprocessing/row_transforms.hpp"
#include "preprocessing_test_support.hpp"

namespace quorvel::ml::preprocessing {
namespace {

using namespace testing;
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The norms are 5 for L2 of (3, 4), 4 for L1 of (1, -3) and 8 for Max of (2, -8, 4). A row whose
// norm is 0 comes back unchanged instead of being divided into NaN.
TEST(Normalizer, EachNormScalesTheRowToUnitLength) {
  struct Case {
    NormKind norm;
    std::vector<double> in, want;
  } cases[] = {
      {NormKind::L2, {3, 4}, {0.6, 0.8}},
      {NormKind::L1, {1, -3}, {0.25, -0.75}},
      {NormKind::Max, {2, -8, 4}, {0.25, -1, 0.5}},
      {NormKind::L1, {0, 0, 0}, {0, 0, 0}},
      {NormKind::L2, {0, -0.0}, {0, -0.0}},
      {NormKind::Max, {0, 0}, {0, 0}},
  };
  for (const auto& c : cases) {
    Matrix in(1, c.in.size());
    for (std::size_t j = 0; j < c.in.size(); ++j) in(0, j) = c.in[j];
    const Matrix out = Normalizer(c.norm).transform(in);
    for (std::size_t j = 0; j < c.want.size(); ++j) {
      // EXPECT_EQ would accept 0.0 where -0.0 is wanted, so the sign of zero needs a comparison of
      // bits.
      EXPECT_TRUE(same_bits(out(0, j), c.want[j])) << static_cast<int>(c.norm) << " entry " << j << " got " << out(0, j);
    }
  }
}

TEST(Normalizer, NonFiniteRowsFollowTheirNorm) {
  const Matrix x = matrix_of({{1, kNan, 3}, {kInf, 1, -2}});
  // L1 / L2: the NaN norm leaves the row as it was.
  for (NormKind k : {NormKind::L1, NormKind::L2}) {
    const Matrix out = Normalizer(k).transform(x);
    EXPECT_EQ(out(0, 0), 1.0);
    EXPECT_TRUE(std::isnan(out(0, 1)));
    EXPECT_EQ(out(0, 2), 3.0);
    // +inf norm: finite entries go to (signed) zero, the infinite one NaN.
    EXPECT_TRUE(std::isnan(out(1, 0)));
    // 1 / inf is 0.0 and -2 / inf is -0.0, while inf / inf in the first column is NaN.
    EXPECT_TRUE(same_bits(out(1, 1), 0.0));
    EXPECT_TRUE(same_bits(out(1, 2), -0.0));
  }
  // Max skips the NaN magnitude and divides the rest.
  const Matrix out = Normalizer(NormKind::Max).transform(x);
  EXPECT_DOUBLE_EQ(out(0, 0), 1.0 / 3.0);
  EXPECT_TRUE(std::isnan(out(0, 1)));
  EXPECT_EQ(out(0, 2), 1.0);
}

TEST(Binarizer, StrictlyAboveTheThresholdIsOne) {
  const Matrix x = matrix_of({{-1, 0, 0.5, kNan}, {kInf, -kInf, 2, 2.0000001}});
  const Matrix zero = Binarizer(0.0).transform(x);
  // NaN > 0 is false, so a NaN becomes 0 and does not pass through.
  EXPECT_EQ(row(zero, 0), (std::vector<double>{0, 0, 1, 0}));
  EXPECT_EQ(row(zero, 1), (std::vector<double>{1, 0, 1, 1}));
  const Matrix two = Binarizer(2.0).transform(x);
  // The entry 2 equals the threshold and gives 0; 2.0000001 is above it and gives 1.
  EXPECT_EQ(row(two, 1), (std::vector<double>{1, 0, 0, 1}));
}

TEST(RowTransforms, EmptyShapesAndStridedViewsAndDynForms) {
  for (auto [r, c] : {std::pair<std::size_t, std::size_t>{0, 3}, {2, 0}, {0, 0}}) {
    const Matrix x(r, c);
    const Matrix n = Normalizer().transform(x);
    const Matrix b = Binarizer().transform(x);
    EXPECT_EQ(n.rows(), r);
    EXPECT_EQ(n.cols(), c);
    EXPECT_EQ(b.rows(), r);
    EXPECT_EQ(b.cols(), c);
  }
  // A column-major view reads as the same matrix.
  const Matrix t = matrix_of({{3, 1}, {4, -3}});
  const MatrixView x = t.view().transposed();  // rows [3, 4] and [1, -3]
  const Matrix l2 = Normalizer(NormKind::L2).transform(x);
  EXPECT_EQ(row(l2, 0), (std::vector<double>{0.6, 0.8}));
  EXPECT_EQ(Binarizer(2.0).transform(x)(0, 1), 1.0);

  const DataSet set = dense(matrix_of({{3, 4}}), FeatureNames(std::vector<std::string>{"a", "b"}));
  auto both = Normalizer().dyn_fit_transform(set, std::nullopt);
  ASSERT_TRUE(both.ok()) << error_text(both);
  auto again = both->fitted->dyn_transform(set);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(row(*again->require_dense(), 0), (std::vector<double>{0.6, 0.8}));
  EXPECT_EQ(again->feature_names(), set.feature_names());
  // Called with no fit before it, unlike the scalers, which answer NotFitted. With threshold 3.5,
  // 3 gives 0 and 4 gives 1.
  auto bin = Binarizer(3.5).dyn_transform(set);
  ASSERT_TRUE(bin.ok());
  EXPECT_EQ(row(*bin->require_dense(), 0), (std::vector<double>{0, 1}));
}

}  // namespace
}  // namespace quorvel::ml::preprocessing
