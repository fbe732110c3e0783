/*
 * Checks the quantile transform, which maps a value to its level among the quantiles of its
 * training column and, for normal output, sends that level through the inverse normal
 * distribution. Fit stores the reference levels and one quantile list per column; transform
 * interpolates between them. A five-row column keeps the expected levels easy to work by hand.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "ml/preprocessing/quantile.hpp"
#include "preprocessing_test_support.hpp"

namespace quorvel::ml::preprocessing {
namespace {

using namespace testing;

const Matrix kFive = matrix_of({{3}, {1}, {5}, {2}, {4}});

TEST(QuantileTransformer, UniformLevelsFromTheSortedColumn) {
  auto both = QuantileTransformer().fit_transform(kFive);
  ASSERT_TRUE(both.ok());
  EXPECT_EQ(both->fitted.references(), (std::vector<double>{0, 0.25, 0.5, 0.75, 1.0}));
  EXPECT_EQ(both->fitted.quantiles()[0], (std::vector<double>{1, 2, 3, 4, 5}));
  EXPECT_EQ(column(both->transformed, 0), (std::vector<double>{0.5, 0, 1, 0.25, 0.75}));
  auto outside = both->fitted.transform(matrix_of({{-7}, {1e300}, {2.5}, {std::nan("")}}));
  ASSERT_TRUE(outside.ok());
  EXPECT_EQ((*outside)(0, 0), 0.0);
  EXPECT_EQ((*outside)(1, 0), 1.0);
  // 2.5 lies halfway between 2 at level 0.25 and 3 at level 0.5, hence 0.375; values outside the
  // fitted range clamp to 0 or 1.
  EXPECT_EQ((*outside)(2, 0), 0.375);
  EXPECT_TRUE(std::isnan((*outside)(3, 0)));
  // Levels by multiplication, not corrected: the last of 50 falls short of 1.
  auto fifty = QuantileTransformer({50, QuantileOutput::Uniform}).fit(ml::testing::random_matrix(100, 1, 3));
  ASSERT_TRUE(fifty.ok());
  ASSERT_EQ(fifty->references().size(), 50u);
  EXPECT_EQ(fifty->references().back(), 0.9999999999999999);
  // Quantiles closer than 2^-52 share the mean of their levels.
  auto close = QuantileTransformer().fit(matrix_of({{-1}, {0}, {1e-300}, {1}, {2}}));
  ASSERT_TRUE(close.ok());
  // 0 and 1e-300 hold levels 0.25 and 0.5, whose mean is 0.375.
  EXPECT_EQ(column(*close->transform(matrix_of({{0}})), 0), (std::vector<double>{0.375}));
}

TEST(QuantileTransformer, NormalOutputThroughTheInverseNormal) {
  auto both = QuantileTransformer({1000, QuantileOutput::Normal}).fit_transform(kFive);
  ASSERT_TRUE(both.ok());
  // Levels 0 and 1 would map to -inf and +inf; the finite ends near ±5.2 come from pulling them
  // slightly inwards first. Asking for 1000 quantiles of five rows still gives the five-level
  // positions.
  EXPECT_EQ(column(both->transformed, 0),
            (std::vector<double>{0.0, -5.19933758761444, 5.199337587712284, -0.6744897502234225, 0.6744897502234225}));
  EXPECT_EQ(inverse_normal_cdf(0.5), 0.0);
  EXPECT_NEAR(inverse_normal_cdf(0.975), 1.959963984540054, 1e-8);
  EXPECT_NEAR(inverse_normal_cdf(0.01), -2.326347874040841, 1e-8);
}

TEST(QuantileTransformer, EdgesAndRefusals) {
  EXPECT_EQ(error_text(QuantileTransformer({0, QuantileOutput::Uniform}).fit(kFive)),
            "invalid parameter `n_quantiles`: must be >= 1, got 0");
  EXPECT_EQ(error_text(QuantileTransformer().fit(matrix_of({{1}, {std::nan("")}}))),
            "invalid input: input contains NaN — preprocess with imputation or removal");
  // No rows: no levels, every value maps to the middle.
  auto empty = QuantileTransformer().fit(Matrix(0, 2));
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty->transform(matrix_of({{-1, 1e300}})), matrix_of({{0.5, 0.5}}));
  auto normal_empty = QuantileTransformer({10, QuantileOutput::Normal}).fit(Matrix(0, 1));
  ASSERT_TRUE(normal_empty.ok());
  // The middle level 0.5 becomes 0 under the inverse normal.
  EXPECT_EQ(*normal_empty->transform(matrix_of({{3}})), matrix_of({{0}}));
  // One level: everything at or past it is level 0.
  auto one = QuantileTransformer({1, QuantileOutput::Uniform}).fit(kFive);
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(one->quantiles()[0], (std::vector<double>{1}));
  // The single level 0 belongs to the smallest value, 1, so both 0 below it and 9 above it map to
  // 0.
  EXPECT_EQ(*one->transform(matrix_of({{0}, {9}})), matrix_of({{0}, {0}}));
  auto fitted = QuantileTransformer().fit(kFive);
  ASSERT_TRUE(fitted.ok());
  EXPECT_EQ(error_text(fitted->transform(Matrix(1, 2))), "dimension mismatch: expected 1 features, got 2 features");
}

}  // namespace
}  // namespace quorvel::ml::preprocessing
