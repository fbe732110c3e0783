/*
 * Checks the encoders that turn numeric categories into indicator columns, positions or class
 * numbers. Doubles become 64-bit integer keys by truncation towards zero, with values beyond the
 * range saturating, and the learned keys are kept in ascending order; most expectations follow
 * from these two rules. Tests usually fit on a small matrix or label vector, inspect the learned
 * categories, then transform other values to probe unknown, NaN and infinite input.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "ml/preprocessing/encoders.hpp"
#include "preprocessing_test_support.hpp"

namespace quorvel::ml::preprocessing {
namespace {

using namespace testing;
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
// Shared by the checks that reject NaN with the general message; OneHotEncoder's fit has a
// different text of its own.
const std::string kNanText = "invalid input: input contains NaN — preprocess with imputation or removal";

TEST(OneHotEncoder, OneIndicatorColumnPerAscendingCategory) {
  const Matrix x = matrix_of({{3, 2.0}, {1, 2.9}, {3, -0.7}, {2, 0}});
  auto both = OneHotEncoder().fit_transform(x);
  ASSERT_TRUE(both.ok());
  // 2.0 and 2.9 are category 2, -0.7 is category 0.
  EXPECT_EQ(both->fitted.categories(), (std::vector<std::vector<std::int64_t>>{{1, 2, 3}, {0, 2}}));
  // Three columns for the first feature are followed by two for the second: row (3, 2.0) gives 0 0
  // 1 for category 3, then 0 1 for category 2.
  EXPECT_EQ(both->transformed, matrix_of({{0, 0, 1, 0, 1}, {1, 0, 0, 0, 1}, {0, 0, 1, 1, 0}, {0, 1, 0, 1, 0}}));
  // drop First: both blocks lose their first column, the row of 1 is all zeros in the first.
  auto first = OneHotEncoder({std::nullopt, std::nullopt, false, DropCategory::First}).fit_transform(x);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->transformed, matrix_of({{0, 1, 1}, {0, 0, 1}, {0, 1, 0}, {1, 0, 0}}));
  // IfBinary: only the two-category column loses its first.
  auto binary = OneHotEncoder({std::nullopt, std::nullopt, false, DropCategory::IfBinary}).fit_transform(x);
  ASSERT_TRUE(binary.ok());
  // The first feature keeps its three columns and the second keeps only the one for category 2, so
  // row (1, 2.9) becomes 1 0 0 1.
  EXPECT_EQ(binary->transformed, matrix_of({{0, 0, 1, 1}, {1, 0, 0, 1}, {0, 0, 1, 0}, {0, 1, 0, 0}}));
}

TEST(OneHotEncoder, FrequencyLimitsAndUnknownCategories) {
  const Matrix x = matrix_of({{1, 9}, {1, 5}, {2, 5}, {2, 7}});
  for (double f : {0.5, 2.0, 2.9}) {  // ceil(4 * 0.5) = 2; 2.0 and 2.9 truncate to 2
    auto fitted = OneHotEncoder({f, std::nullopt, false, DropCategory::None}).fit(x);
    ASSERT_TRUE(fitted.ok());
    // In the second column 5 occurs twice while 9 and 7 occur once, so a minimum of 2 leaves only
    // 5.
    EXPECT_EQ(fitted->categories(), (std::vector<std::vector<std::int64_t>>{{1, 2}, {5}})) << f;
    // A category seen once is unseen in transform; the first in column order is named.
    EXPECT_EQ(error_text(fitted->transform(x)), "invalid input: unknown category 9 in feature 1");
  }
  auto negative = OneHotEncoder({-3.0, std::nullopt, false, DropCategory::None}).fit(x);
  ASSERT_TRUE(negative.ok());
  // A negative minimum excludes nothing, so even the categories seen once remain.
  EXPECT_EQ(negative->categories()[1], (std::vector<std::int64_t>{5, 7, 9}));

  // max_categories 2 over counts {5: 3, 7: 3, 9: 4}: 9, then 5 before 7; stored ascending.
  const Matrix counted = matrix_of({{5}, {7}, {9}, {5}, {9}, {7}, {9}, {5}, {9}, {7}});
  auto limited = OneHotEncoder({std::nullopt, 2, false, DropCategory::None}).fit(counted);
  ASSERT_TRUE(limited.ok());
  EXPECT_EQ(limited->categories()[0], (std::vector<std::int64_t>{5, 9}));
  EXPECT_EQ(error_text(OneHotEncoder({std::nullopt, 0, false, DropCategory::None}).fit(counted)),
            "invalid parameter `max_categories`: must be >= 1, got 0");

  // The first unseen value in column order, then row order, is the one named.
  auto fitted = OneHotEncoder().fit(matrix_of({{1, 1}}));
  ASSERT_TRUE(fitted.ok());
  // Going row by row, 4 in the second column would come first; scanning column 0 completely before
  // column 1 finds 3 instead.
  EXPECT_EQ(error_text(fitted->transform(matrix_of({{1, 4}, {3, 1}}))), "invalid input: unknown category 3 in feature 0");
  auto lenient = OneHotEncoder({std::nullopt, std::nullopt, true, DropCategory::None}).fit(matrix_of({{1, 1}}));
  ASSERT_TRUE(lenient.ok());
  auto zeros = lenient->transform(matrix_of({{1, 4}, {3, 1}}));
  ASSERT_TRUE(zeros.ok());
  // With unknowns allowed, an unseen value leaves its block at zero: 4 clears the second indicator
  // of row 0, and 3 clears the first indicator of row 1.
  EXPECT_EQ(*zeros, matrix_of({{1, 0}, {0, 1}}));
}

TEST(OneHotEncoder, RefusesNaNAndKeepsSaturatedInfinities) {
  EXPECT_EQ(error_text(OneHotEncoder().fit(matrix_of({{1, 2}, {3, kNan}}))),
            "invalid input: OneHotEncoder does not support NaN or Inf values");
  EXPECT_EQ(error_text(OneHotEncoder().fit(matrix_of({{-kInf, 2}}))),
            "invalid input: OneHotEncoder does not support NaN or Inf values");
  // These values are finite, so fit accepts them, but they exceed the 64-bit range and saturate to
  // kMax and kMin.
  auto fitted = OneHotEncoder().fit(matrix_of({{1e300}, {-1e300}, {0}}));
  ASSERT_TRUE(fitted.ok());
  EXPECT_EQ(fitted->categories()[0], (std::vector<std::int64_t>{kMin, 0, kMax}));
  // NaN would have been category 0; an infinity is the extreme key.
  EXPECT_EQ(error_text(fitted->transform(matrix_of({{0}, {kNan}}))), kNanText);
  // Unlike fit, transform accepts infinities, which fall on the saturated categories; -0.0 falls
  // on category 0.
  auto extremes = fitted->transform(matrix_of({{kInf}, {-kInf}, {-0.0}}));
  ASSERT_TRUE(extremes.ok());
  EXPECT_EQ(*extremes, matrix_of({{0, 0, 1}, {1, 0, 0}, {0, 1, 0}}));
  EXPECT_EQ(error_text(fitted->transform(matrix_of({{1, 2}}))), "dimension mismatch: expected 1 features, got 2 features");
}

TEST(OrdinalEncoder, PositionsOfAscendingCategories) {
  auto both = OrdinalEncoder().fit_transform(matrix_of({{3, kInf}, {1, -kInf}, {3.5, 0}}));
  ASSERT_TRUE(both.ok());
  // This encoder does accept infinities in fit. 3 and 3.5 truncate to the same category, so the
  // first feature has two categories for three rows.
  EXPECT_EQ(both->fitted.categories(), (std::vector<std::vector<std::int64_t>>{{1, 3}, {kMin, 0, kMax}}));
  EXPECT_EQ(both->transformed, matrix_of({{1, 2}, {0, 0}, {1, 1}}));
  EXPECT_EQ(error_text(both->fitted.transform(matrix_of({{1, 0}, {2, 5}}))), "invalid input: unknown category 2 in feature 0");
  EXPECT_EQ(error_text(both->fitted.transform(matrix_of({{1, 0, 0}}))),
            "dimension mismatch: expected 2 features, got 3 features");
  EXPECT_EQ(error_text(both->fitted.transform(matrix_of({{kNan, 0}}))), kNanText);
  EXPECT_EQ(error_text(OrdinalEncoder().fit(matrix_of({{1}, {kNan}}))), kNanText);
  auto lenient = OrdinalEncoder({true}).fit(matrix_of({{1}, {2}}));
  ASSERT_TRUE(lenient.ok());
  auto out = lenient->transform(matrix_of({{2}, {7}}));
  ASSERT_TRUE(out.ok());
  EXPECT_EQ((*out)(0, 0), 1.0);
  // With unknowns allowed the output is NaN, which cannot be confused with a real position such as
  // 0.
  EXPECT_TRUE(std::isnan((*out)(1, 0)));
  // Zero rows are not an error: there is still one category list per column, and each is empty.
  auto empty = OrdinalEncoder().fit(Matrix(0, 2));
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->categories(), (std::vector<std::vector<std::int64_t>>{{}, {}}));
}

TEST(Encoders, DynTransformerForms) {
  const DataSet x = dense(matrix_of({{3, 1}, {1, 1}}), std::vector<std::string>{"a", "b"});
  auto onehot = OneHotEncoder().dyn_fit_transform(x, std::nullopt);
  ASSERT_TRUE(onehot.ok());
  EXPECT_EQ(*onehot->transformed.dense_matrix(), matrix_of({{0, 1, 1}, {1, 0, 1}}));
  EXPECT_FALSE(onehot->transformed.feature_names());  // the columns are no longer the input's
  auto again = onehot->fitted->dyn_transform(dense(matrix_of({{1, 1}})));
  ASSERT_TRUE(again.ok());
  // The second feature had the single category 1, which still gets a column, so a row of (1, 1)
  // gives 1 0 for the first feature and 1 for the second.
  EXPECT_EQ(*again->dense_matrix(), matrix_of({{1, 0, 1}}));
  auto ordinal = OrdinalEncoder().dyn_fit_transform(x, std::nullopt);
  ASSERT_TRUE(ordinal.ok());
  // Ordinal encoding keeps one output column per input column, so the names still apply.
  EXPECT_EQ(ordinal->transformed.feature_names(), x.feature_names());
  // The encoder itself holds no learned categories; only the object returned by fitting can
  // transform.
  EXPECT_EQ(OneHotEncoder().dyn_transform(x).error().kind(), MlError::Kind::NotFitted);
}

TEST(LabelClasses, EncodeAndDecode) {
  const std::vector<double> y{10, 5, 10, 7};
  auto both = LabelEncoder().fit_transform(y);
  ASSERT_TRUE(both.ok());
  const LabelClasses& classes = both->first;
  EXPECT_EQ(classes.classes(), (std::vector<std::int64_t>{5, 7, 10}));
  EXPECT_EQ(both->second, (std::vector<double>{2, 0, 2, 1}));
  // Positions are truncated and negatives clamp to 0: 1.9 reads as 1 and gives 7, while -1 gives
  // the first class, 5.
  EXPECT_EQ(*classes.inverse_transform(std::vector<double>{0, 2, 1.9, -1}), (std::vector<double>{5, 10, 7, 5}));
  struct Case {
    std::vector<double> values;
    std::string want;
  } refusals[] = {
      {{3}, "invalid input: encoded value 3 out of range — only 3 classes known"},
      {{0, 1e300}, "invalid input: encoded value 18446744073709551615 out of range — only 3 classes known"},
      {{kInf}, "invalid input: encoded value 18446744073709551615 out of range — only 3 classes known"},
      {{kNan}, kNanText},
  };
  // Positions convert to unsigned 64-bit numbers, so 1e300 and infinity both saturate to
  // 18446744073709551615 and that number appears in the message.
  for (const auto& c : refusals) EXPECT_EQ(error_text(classes.inverse_transform(c.values)), c.want);
  EXPECT_EQ(error_text(classes.transform(std::vector<double>{5, 6})), "invalid input: unknown label 6 — was not seen during fit");
  EXPECT_EQ(error_text(classes.transform(std::vector<double>{kNan})), kNanText);
  EXPECT_EQ(error_text(LabelEncoder().fit(std::vector<double>{})), "invalid input: y has 0 samples");
  EXPECT_EQ(error_text(fit_label_classes(std::vector<double>{1, kNan})), kNanText);
}

TEST(LabelClasses, Binarize) {
  auto two = LabelBinarizer().fit_transform(std::vector<double>{0, 1});
  ASSERT_TRUE(two.ok());
  // Two classes need just one column, which is 1 for the larger class and 0 for the smaller.
  EXPECT_EQ(*two->first.binarize(std::vector<double>{1, 0, 1}), matrix_of({{1}, {0}, {1}}));
  auto one = LabelBinarizer().fit(std::vector<double>{3});
  ASSERT_TRUE(one.ok());
  // A single class also gives one column, but it is 1 for the known class; 3.5 truncates to 3 and
  // so matches.
  EXPECT_EQ(*one->binarize(std::vector<double>{3, 3.5}), matrix_of({{1}, {1}}));
  auto three = LabelBinarizer().fit(std::vector<double>{0, 1, 2});
  ASSERT_TRUE(three.ok());
  // From three classes on there is one column per class, in ascending order.
  EXPECT_EQ(*three->binarize(std::vector<double>{2}), matrix_of({{0, 0, 1}}));
  EXPECT_EQ(*three->binarize(std::vector<double>{1.9}), matrix_of({{0, 1, 0}}));
  EXPECT_EQ(error_text(three->binarize(std::vector<double>{5})), "invalid input: unknown label 5 — was not seen during fit");
  EXPECT_EQ(error_text(three->binarize(std::vector<double>{kNan})), kNanText);
  // With no class at all every label is unknown; nothing is read from the empty list.
  const LabelClasses none = LabelClasses::from_classes({});
  EXPECT_EQ(error_text(none.binarize(std::vector<double>{0})), "invalid input: unknown label 0 — was not seen during fit");
  // An empty input contains no label that could be unknown, so it succeeds even without classes.
  auto nothing = none.binarize(std::vector<double>{});
  ASSERT_TRUE(nothing.ok());
  EXPECT_EQ(nothing->rows(), 0u);
  // from_classes sorts its input and removes duplicates, so callers may pass the classes in any
  // order.
  EXPECT_EQ(LabelClasses::from_classes({7, 3, 7}).classes(), (std::vector<std::int64_t>{3, 7}));
}

}  // namespace
}  // namespace quorvel::ml::preprocessing
