/*
 * Checks prediction from given coefficients: plain linear scores, the step from scores to class
 * labels, and the two joined in the predict of a ridge classifier. Scores are held against a naive
 * sum over the columns, whatever the memory layout of the input or the way its rows are split over
 * threads. Ties and NaN scores have fixed outcomes, so that every row gets a definite label.
 */
#include "ml/linear/predict.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "linear_test_support.hpp"

namespace quorvel::ml::linear {
namespace {

using testing::error_text;
using testing::matrix_of;
using testing::random_matrix;

TEST(LinearPredict, ShapesAndLayouts) {
  const std::vector<double> coef{1.0, -2.0, 0.5};
  auto empty = linear_predict(Matrix(0, 3), coef, 4.0);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(error_text(linear_predict(Matrix(2, 4), coef, 0.0)),
            "dimension mismatch: expected 3 features, got 4 features");
  // With no features the sum is empty, so each row gets the intercept alone.
  auto no_columns = linear_predict(Matrix(2, 0), {}, 4.0);
  ASSERT_TRUE(no_columns.ok());
  EXPECT_EQ(*no_columns, (std::vector<double>{4.0, 4.0}));

  // Row-major, column-major and strided views give the same values.
  const Matrix x = random_matrix(7, 3, 3);
  std::vector<double> want(7, 0.25);
  for (std::size_t i = 0; i < 7; ++i) {
    for (std::size_t j = 0; j < 3; ++j) want[i] += x(i, j) * coef[j];
  }
  auto rows = linear_predict(x, coef, 0.25);
  ASSERT_TRUE(rows.ok());
  testing::expect_near_vector(*rows, want, 1e-15);
  Matrix transposed(3, 7);
  for (std::size_t i = 0; i < 7; ++i) {
    for (std::size_t j = 0; j < 3; ++j) transposed(j, i) = x(i, j);
  }
  // The 3 x 7 buffer holds x column by column; transposing its view makes it a 7 x 3 column-major
  // matrix.
  auto cols = linear_predict(transposed.view().transposed(), coef, 0.25);
  ASSERT_TRUE(cols.ok());
  testing::expect_near_vector(*cols, want, 1e-15);
  // Every other row of a doubled buffer.
  std::vector<double> doubled;
  for (std::size_t i = 0; i < 7; ++i) {
    for (std::size_t j = 0; j < 3; ++j) doubled.push_back(x(i, j));
    // These rows must be skipped: reading one would give 99 * (1 - 2 + 0.5) + 0.25 = -49.25, far
    // outside the tolerance.
    for (std::size_t j = 0; j < 3; ++j) doubled.push_back(99.0);
  }
  // Starts at element 0 with 7 rows, 3 columns, a row stride of 6 and a column stride of 1, so row
  // 2 begins at element 12.
  auto view = MatrixView::over(doubled, 0, 7, 3, 6, 1);
  ASSERT_TRUE(view.ok());
  auto strided = linear_predict(*view, coef, 0.25);
  ASSERT_TRUE(strided.ok());
  testing::expect_near_vector(*strided, want, 1e-15);
}

TEST(LinearPredict, LargeDesignsSplitOverThePoolGiveTheSameValues) {
  // 600 x 500 passes the size at which rows go out as pool tasks.
  const Matrix x = random_matrix(600, 500, 8);
  std::vector<double> coef(500);
  for (std::size_t j = 0; j < 500; ++j) coef[j] = std::cos(static_cast<double>(j));
  auto got = linear_predict(x, coef, -1.5);
  ASSERT_TRUE(got.ok());
  ASSERT_EQ(got->size(), 600u);
  for (std::size_t i = 0; i < 600; ++i) {
    double want = -1.5;
    for (std::size_t j = 0; j < 500; ++j) want += x(i, j) * coef[j];
    // The tolerance leaves room for the 500 terms to be added in another order than in this loop.
    EXPECT_NEAR((*got)[i], want, 1e-12) << i;
  }
  // A repeated call must not depend on which pool task happens to finish first.
  auto again = linear_predict(x, coef, -1.5);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *got);  // bit for bit
}

// -0.0 compares equal to 0.0, so it counts as >= 0 and gets label 7. In the second set {5, 1, 5}
// ties between the first and last columns and gives 30, not 10, and {-1, -1, -2} gives 20.
TEST(ClassifyFromScores, TiesAndNaN) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // One column: >= 0 is the larger label, NaN the smaller.
  EXPECT_EQ(classify_from_scores(matrix_of({{0.0}, {-0.0}, {-1e-300}, {2.0}, {nan}}), std::vector<double>{3, 7}),
            (std::vector<double>{7, 7, 3, 7, 3}));
  // More columns: the highest, a later equal one winning.
  EXPECT_EQ(classify_from_scores(matrix_of({{1, 2, 2}, {5, 1, 5}, {0, 3, 1}, {-1, -1, -2}}),
                                 std::vector<double>{10, 20, 30}),
            (std::vector<double>{30, 30, 20, 20}));
}

TEST(LinearDecisionFunction, OneColumnPerRowOfCoef) {
  const Matrix coef = matrix_of({{1, 0}, {0, 1}, {1, 1}});
  const std::vector<double> intercept{0.5, -0.5, 0.0};
  // Row {2, 3} against the three rows of coef gives 2 + 0.5, 3 - 0.5 and 2 + 3 + 0.
  auto scores = linear_decision_function(matrix_of({{2, 3}, {-1, 1}}), coef, intercept);
  ASSERT_TRUE(scores.ok());
  EXPECT_EQ(*scores, matrix_of({{2.5, 2.5, 5}, {-0.5, 0.5, 0}}));
  EXPECT_EQ(error_text(linear_decision_function(Matrix(1, 3), coef, intercept)),
            "dimension mismatch: expected 2 features, got 3 features");

  // A two-class model with score exactly 0 gives the larger label.
  FittedRidgeClassifier two{{1, 2}, matrix_of({{1, -1}}), {0.0}, 2};
  // One row of coef serves both classes, and the sign of its score picks the label: {3, 3} scores
  // 0, {1, 4} scores -3 and {4, 1} scores 3.
  auto labels = predict(two, matrix_of({{3, 3}, {1, 4}, {4, 1}}));
  ASSERT_TRUE(labels.ok());
  EXPECT_EQ(*labels, (std::vector<double>{2, 1, 2}));
  // Three classes with the top two equal: the later class.
  FittedRidgeClassifier three{{0, 1, 2}, matrix_of({{1, 0}, {0, 1}, {0, 1}}), {0, 0, 0}, 2};
  // {0, 1} scores {0, 1, 1}, so class 2 beats class 1; {1, 0} scores {1, 0, 0}, so class 0 wins.
  auto tied = predict(three, matrix_of({{0, 1}, {1, 0}}));
  ASSERT_TRUE(tied.ok());
  EXPECT_EQ(*tied, (std::vector<double>{2, 0}));
}

}  // namespace
}  // namespace quorvel::ml::linear
