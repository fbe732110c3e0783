/*
 * Checks linear and quadratic discriminant analysis on small labelled data: which inputs are
 * refused and with what text, how labels are read, and what the fitted coefficients and
 * covariances are. The data is mostly built by three_classes, whose well separated groups let a
 * test demand that every training label be predicted back. Expected values are recomputed from the
 * model's own means, intercepts and covariances, so they follow from the formulas rather than from
 * stored numbers. The last test feeds both models constant columns, repeated rows and more columns
 * than rows.
 */
#include "ml/probabilistic/discriminant/discriminant.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "support/ml/matrices.hpp"

namespace quorvel::ml::probabilistic {
namespace {

using testing::matrix_of;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

template <class R>
std::string error_of(const R& r) {
  return r.ok() ? std::string("(no error)") : r.error().to_string();
}

// Three separated classes in p columns, 8 rows each.
struct Labelled {
  Matrix x;
  std::vector<double> y;
};
// Row i belongs to class i % 3, and 6 is added to the columns j with j % 3 equal to that class.
// With p = 5, class 0 is raised in columns 0 and 3, class 1 in 1 and 4, and class 2 in 2 alone.
// With p below 3 some class would have no raised column and would not be separated.
Labelled three_classes(std::size_t p, std::uint64_t seed) {
  const Matrix noise = testing::random_matrix(24, p, seed);
  Labelled d{Matrix(24, p), std::vector<double>(24)};
  for (std::size_t i = 0; i < 24; ++i) {
    const std::size_t k = i % 3;
    d.y[i] = static_cast<double>(k);
    for (std::size_t j = 0; j < p; ++j) d.x(i, j) = noise(i, j) + (j % 3 == k ? 6.0 : 0.0);
  }
  return d;
}

TEST(Lda, ChecksAndMends) {
  const Matrix x = matrix_of({{0}, {1}, {2}});
  struct Case {
    const char* what;
    LdaParams params;
    Matrix x;
    std::vector<double> y;
    std::string error;
  };
  const Case cases[] = {
      {"one class", {}, x, {1, 1, 1}, "invalid input: LDA requires at least 2 classes"},
      // Each class a single row divided 0 by 0 and fitted an all-NaN model.
      {"samples = classes", {}, x, {0, 1, 2},
       "invalid input: LDA requires more samples than classes (got 3 samples for 3 classes)"},
      {"negative n_components", {.n_components = -1}, x, {0, 1, 1},
       "invalid parameter `n_components`: must be >= 0, got -1"},
      {"NaN shrinkage", {.shrinkage = kNaN}, x, {0, 1, 1}, "invalid parameter `shrinkage`: must not be NaN"},
      {"NaN label", {}, x, {0, kNaN, 1}, "invalid input: input contains NaN — preprocess with imputation or removal"},
      {"NaN cell", {}, matrix_of({{0}, {kNaN}, {1}}), {0, 1, 1},
       "invalid input: input contains NaN — preprocess with imputation or removal"},
  };
  // The name of the case is printed on failure, since several cases share the same matrix and some
  // the same error text.
  for (const Case& c : cases) EXPECT_EQ(error_of(fit_lda(c.params, c.x, c.y)), c.error) << c.what;
}

// Scores over many blocks of rows, read in place or copied from strided
// rows, are intercept + coef . x to the rounding of the product.
TEST(Lda, DecisionFunctionOverBlocksAndLayouts) {
  const Labelled d = three_classes(5, 11);
  const auto fitted = fit_lda({}, d.x, d.y);
  ASSERT_TRUE(fitted.ok()) << error_of(fitted);
  // Enough rows that scoring runs over several blocks, while the model itself comes from only 24.
  const Matrix x = testing::random_matrix(5'000, 5, 12);
  const Matrix columns = x.view().transposed().to_matrix();
  const auto direct = fitted->decision_function(x);
  // The same values read through swapped strides. They must match the direct result bit for bit,
  // whereas the recomputed sum below is only held to rounding.
  const auto strided = fitted->decision_function(columns.view().transposed());
  ASSERT_TRUE(direct.ok() && strided.ok());
  EXPECT_EQ(*direct, *strided);
  double worst = 0.0;
  for (std::size_t i = 0; i < x.rows(); ++i) {
    for (std::size_t k = 0; k < 3; ++k) {
      double want = fitted->intercept[k];
      for (std::size_t j = 0; j < 5; ++j) want += fitted->coef(k, j) * x(i, j);
      // The error is relative for large scores and absolute for small ones: the added 1 keeps a
      // score near 0 from inflating the ratio.
      worst = std::max(worst, std::fabs((*direct)(i, k) - want) / (1.0 + std::fabs(want)));
    }
  }
  EXPECT_LE(worst, 1e-12);
}

TEST(Lda, LabelsDirectionsAndShrinkage) {
  // 1.9 and 1.2 are class 1.
  const Matrix x = matrix_of({{0}, {0.2}, {5}, {5.2}});
  // Labels are cut to whole numbers, not rounded: rounding would put 1.9 in class 2. The class
  // means are then 0.1 and 5.1, which makes 2.6 the midpoint tested below.
  const auto fitted = fit_lda({}, x, std::vector<double>{1.9, 1.2, 2.0, 2.0});
  ASSERT_TRUE(fitted.ok()) << error_of(fitted);
  EXPECT_EQ(fitted->classes, (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(*fitted->predict(matrix_of({{0.1}, {5.1}})), (std::vector<double>{1.0, 2.0}));
  // The midpoint scores equally: the larger label.
  EXPECT_EQ(*fitted->predict(matrix_of({{2.6}})), (std::vector<double>{2.0}));
  EXPECT_EQ(error_of(fitted->predict(Matrix(1, 2))), "dimension mismatch: expected 1 features, got 2 features");
  // No rows is a valid request and gives an empty result, as long as the number of columns fits.
  EXPECT_TRUE(fitted->predict(Matrix(0, 1))->empty());

  const Labelled d = three_classes(5, 3);
  std::vector<double> reference;
  // Three classes allow at most 2 directions. Unset means all of them, 10 is capped to 2, and 0
  // keeps none.
  for (const auto& [given, kept] : std::vector<std::pair<std::optional<std::int64_t>, std::size_t>>{
           {std::nullopt, 2}, {10, 2}, {0, 0}}) {
    const auto m = fit_lda({.n_components = given}, d.x, d.y);
    ASSERT_TRUE(m.ok()) << error_of(m);
    EXPECT_EQ(m->scalings.rows(), kept);
    const auto predicted = m->predict(d.x);
    ASSERT_TRUE(predicted.ok());
    // The first model sets the reference. The others must agree with it, even the one with no
    // scalings, so the labels do not depend on how many directions are kept.
    if (reference.empty()) reference = *predicted;
    EXPECT_EQ(*predicted, reference);
  }
  EXPECT_EQ(reference, d.y);

  // Shrinkage 1: S becomes (trace / p) I, so coef = means * p / trace(S).
  const auto plain = fit_lda({.shrinkage = 0.0}, d.x, d.y);
  const auto full = fit_lda({.shrinkage = 1.0}, d.x, d.y);
  ASSERT_TRUE(plain.ok());
  ASSERT_TRUE(full.ok());
  // trace of the pooled covariance from the unshrunk model's own inverse is
  // not at hand; recompute it directly.
  double tr = 0.0;
  for (std::size_t j = 0; j < 5; ++j) {
    for (std::size_t i = 0; i < 24; ++i) {
      // The labels 0, 1 and 2 also serve as row numbers of means, which works because the classes
      // are sorted and start at 0.
      const double dv = d.x(i, j) - full->means(static_cast<std::size_t>(d.y[i]), j);
      tr += dv * dv;
    }
  }
  // The pooled covariance divides by rows minus classes, 24 - 3 = 21.
  tr /= 21.0;
  for (std::size_t k = 0; k < 3; ++k) {
    for (std::size_t j = 0; j < 5; ++j) EXPECT_NEAR(full->coef(k, j), full->means(k, j) * 5.0 / tr, 1e-9);
  }
  // An integer is not accepted as a shrinkage: it is skipped without an error and the field stays
  // unset.
  EXPECT_EQ(LdaParams{}.with_params({{"shrinkage", ParamValue::integer(1)}}).shrinkage, std::nullopt);
}

TEST(Qda, ChecksAndMends) {
  const Matrix x = matrix_of({{0, 0}, {1, 0.5}, {0.3, 1}, {5, 5}, {6, 5.2}, {5.1, 6.3}});
  const std::vector<double> y{0, 0, 0, 1, 1, 1};
  // All six labels cut down to 2, so only one class is left.
  EXPECT_EQ(error_of(fit_qda({}, x, std::vector<double>{2.5, 2.1, 2.9, 2, 2, 2})),
            "invalid input: QDA requires at least 2 classes");
  EXPECT_EQ(error_of(fit_qda({.reg_param = kNaN}, x, y)), "invalid parameter `reg_param`: must not be NaN");
  // A single-row class, and a class on one line: the singular-covariance
  // error (they fitted, then gave every row NaN probabilities and the
  // largest label).
  EXPECT_EQ(error_of(fit_qda({}, x, std::vector<double>{0, 0, 0, 0, 0, 7})),
            "invalid input: QDA covariance of class 7 is singular — use reg_param > 0 or more samples per class");
  // The first three rows lie on a diagonal line, so both variances and the covariance of class 0
  // are equal and the determinant is 0.
  const Matrix line = matrix_of({{0, 0}, {1, 1}, {2, 2}, {5, 5}, {6, 5.2}, {5.1, 6.3}});
  EXPECT_EQ(error_of(fit_qda({}, line, y)),
            "invalid input: QDA covariance of class 0 is singular — use reg_param > 0 or more samples per class");
  // reg_param lifts the line's covariance.
  ASSERT_TRUE(fit_qda({.reg_param = 0.1}, line, y).ok());

  const auto fitted = fit_qda({}, x, y);
  ASSERT_TRUE(fitted.ok()) << error_of(fitted);
  const auto proba = fitted->predict_proba(x);
  ASSERT_TRUE(proba.ok());
  for (std::size_t i = 0; i < 6; ++i) {
    // The two probabilities must sum to 1 for each row. A NaN would fail this and the bounds
    // below.
    EXPECT_NEAR((*proba)(i, 0) + (*proba)(i, 1), 1.0, 1e-12);
    EXPECT_GE((*proba)(i, 0), 0.0);
    EXPECT_LE((*proba)(i, 0), 1.0);
  }
  EXPECT_EQ(*fitted->predict(x), y);
  EXPECT_EQ(error_of(fitted->predict(Matrix(1, 3))), "dimension mismatch: expected 2 features, got 3 features");

  // reg_param 0.5 adds half the mean diagonal; -1 adds nothing.
  const auto reg = fit_qda({.reg_param = 0.5}, x, y);
  const auto neg = fit_qda({.reg_param = -1}, x, y);
  ASSERT_TRUE(reg.ok());
  ASSERT_TRUE(neg.ok());
  const Matrix& c0 = fitted->covariances[0];
  // Half of the mean of the two variances. It goes on the diagonal only, so the off-diagonal entry
  // must stay exactly as it was.
  const double lift = 0.5 * (c0(0, 0) + c0(1, 1)) / 2.0;
  EXPECT_DOUBLE_EQ(reg->covariances[0](0, 0), c0(0, 0) + lift);
  EXPECT_EQ(reg->covariances[0](0, 1), c0(0, 1));
  EXPECT_EQ(neg->covariances, fitted->covariances);
  EXPECT_EQ(QdaParams{}.get_params(), (ParamMap{{"reg_param", ParamValue::real(0.0)}}));
  EXPECT_EQ(QdaParams{}.with_params({{"reg_param", ParamValue::integer(1)}}).reg_param, 0.0);
}

// Degenerate data: typed errors or finite models.
TEST(Discriminant, DegenerateDataGivesErrorsOrFiniteModels) {
  Labelled d = three_classes(4, 8);
  // Column 3 was one of the two raised for class 0. That class still stands apart through column
  // 0, so the labels remain recoverable.
  for (std::size_t i = 0; i < 24; ++i) d.x(i, 3) = 2.0;  // a constant column
  // Rows 2 and 5 both belong to class 2, so the repeated row does not contradict its label. The
  // prediction check below relies on this.
  for (std::size_t j = 0; j < 4; ++j) d.x(5, j) = d.x(2, j);  // a duplicate row
  const Matrix wide = testing::random_matrix(4, 9, 2);     // p > n
  const std::vector<double> wide_y{0, 1, 0, 1};
  const auto lda = fit_lda({}, d.x, d.y);
  ASSERT_TRUE(lda.ok());
  const auto lda_labels = lda->predict(d.x);
  ASSERT_TRUE(lda_labels.ok());
  for (double v : *lda_labels) EXPECT_TRUE(std::isfinite(v));
  const auto lda_wide = fit_lda({.shrinkage = 0.3}, wide, wide_y);
  ASSERT_TRUE(lda_wide.ok());
  for (double v : lda_wide->coef.values()) EXPECT_TRUE(std::isfinite(v));
  // The constant column makes every class covariance singular.
  EXPECT_EQ(fit_qda({}, d.x, d.y).error().kind(), MlError::Kind::InvalidInput);
  // The regularisation gives the constant column a positive variance, so the fit goes through and
  // still recovers every label.
  const auto qda = fit_qda({.reg_param = 0.2}, d.x, d.y);
  ASSERT_TRUE(qda.ok());
  EXPECT_EQ(*qda->predict(d.x), d.y);
  // Each class has two rows in nine columns, so its covariance has rank 1 at most and cannot be
  // inverted.
  EXPECT_EQ(fit_qda({}, wide, wide_y).error().kind(), MlError::Kind::InvalidInput);
}

}  // namespace
}  // namespace quorvel::ml::probabilistic
