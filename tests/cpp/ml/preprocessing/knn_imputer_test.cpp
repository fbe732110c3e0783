#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "ml/core/rng.hpp"
#include "ml/preprocessing/knn_imputer.hpp"
#include "preprocessing_test_support.hpp"

namespace quorvel::ml::preprocessing {
namespace {

using namespace testing;
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

FittedKNNImputer fitted_on(const Matrix& train, std::int64_t k, KnnWeighting w = KnnWeighting::Uniform,
                           double marker = kNaNMarker) {
  auto f = KNNImputer(KNNImputerParams{k, marker, w}).fit(train);
  EXPECT_TRUE(f.ok()) << error_text(f);
  return std::move(*f);
}

TEST(KNNImputer, NeighbourCountIsChecked) {
  const Matrix train = matrix_of({{1, 2}, {3, 4}, {5, 6}});
  struct Case {
    std::int64_t k;
    std::string want;
  } cases[] = {
      {0, "invalid parameter `n_neighbors`: must be >= 1, got 0"},
      {-1, "invalid parameter `n_neighbors`: must be >= 1, got -1"},
      {4, "invalid parameter `n_neighbors`: must be <= n_samples (3), got 4"},
      {3, "answered"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_text(KNNImputer(KNNImputerParams{c.k}).fit(train)), c.want) << c.k;
  EXPECT_EQ(error_text(KNNImputer(KNNImputerParams{1}).fit(Matrix(0, 2))),
            "invalid parameter `n_neighbors`: must be <= n_samples (0), got 1");
  EXPECT_EQ(error_text(fitted_on(train, 2).transform(Matrix(1, 3))),
            "dimension mismatch: expected 2 features, got 3 features");
}

TEST(KNNImputer, WeightsOfTheNearestRows) {
  const Matrix train = matrix_of({{1, 2}, {3, 4}, {5, 6}});
  const Matrix x = matrix_of({{kNan, 2.1}, {kNan, 4}, {7, 8}});
  const Matrix uniform = *fitted_on(train, 2).transform(x);
  EXPECT_DOUBLE_EQ(uniform(0, 0), 2.0);
  EXPECT_EQ(uniform(0, 1), 2.1);
  EXPECT_EQ(row(uniform, 2), (std::vector<double>{7, 8}));  // nothing missing: as it was

  const Matrix inverse = *fitted_on(train, 2, KnnWeighting::InverseDistance).transform(x);
  const double d1 = std::sqrt(2 * (0.1 * 0.1)), d2 = std::sqrt(2 * (1.9 * 1.9));
  EXPECT_NEAR(inverse(0, 0), (1 / d1 * 1 + 1 / d2 * 3) / (1 / d1 + 1 / d2), 1e-12);
  // Row [NaN, 4] sits on training row 1 (distance 0, weight 1e15) beside
  // rows 0 and 2 at distance sqrt(8) each (row 0 taken: the lower index).
  const double w = 1 / std::sqrt(8.0);
  EXPECT_EQ(inverse(1, 0), (-0.0 + 1e15 * 3 + w * 1) / (-0.0 + 1e15 + w));
}

TEST(KNNImputer, CandidatesOrderTiesAndUnfillableEntries) {
  // Query [0, NaN, NaN]: rows 0 and 1 tie at distance 1 (row 0 first), row 2
  // is farther, rows 3 and 4 share no coordinate, row 5's distance is inf.
  const Matrix train = matrix_of({{1, 10, kNan},
                                  {-1, 20, kNan},
                                  {3, 30, 300},
                                  {kNan, 40, 400},
                                  {kNan, 50, 500},
                                  {kInf, 60, 600}});
  const Matrix x = matrix_of({{0, kNan, kNan}, {kNan, kNan, kNan}});
  const Matrix k1 = *fitted_on(train, 1).transform(x);
  EXPECT_EQ(k1(0, 1), 10.0);           // the tie goes to row 0
  EXPECT_TRUE(std::isnan(k1(0, 2)));   // row 0 lacks column 2; farther rows are not consulted
  EXPECT_TRUE(std::isnan(k1(1, 0)));   // an all-missing row has no candidates
  EXPECT_TRUE(std::isnan(k1(1, 2)));
  const Matrix k6 = *fitted_on(train, 6).transform(x);
  // Only rows 0, 1, 2 are candidates.
  EXPECT_EQ(k6(0, 1), (-0.0 + 10.0 + 20.0 + 30.0) / 3.0);
  EXPECT_EQ(k6(0, 2), 300.0);

  // A marker other than NaN: the marker is missing, a NaN is a value that
  // makes the distance NaN and so drops the row.
  const Matrix train2 = matrix_of({{1, 5}, {kNan, 100}, {2, 9}});
  const Matrix x2 = matrix_of({{1.5, -1}});
  const Matrix out = *fitted_on(train2, 3, KnnWeighting::Uniform, -1.0).transform(x2);
  EXPECT_EQ(out(0, 1), 7.0);  // mean of 5 and 9; row 1 is no candidate
  EXPECT_EQ(fitted_on(train2, 1).transform(Matrix(0, 2))->rows(), 0u);
}

TEST(KNNImputer, ManyRowsOverThePoolMatchOneByOne) {
  // A large fill is the same whether rows go together or one at a time, and
  // NaN distances (from infinities) are skipped, never chosen.
  MlRng rng(7);
  const std::size_t n = 600, c = 8;
  Matrix train(n, c);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < c; ++j) {
      const auto r = rng.below(100);
      train(i, j) = r < 30 ? kNan : r == 30 ? kInf : static_cast<double>(rng.below(1000)) / 7.0;
    }
  }
  const FittedKNNImputer f = fitted_on(train, 5);
  const Matrix all = *f.transform(train);
  for (std::size_t i = 0; i < n; i += 37) {
    Matrix one(1, c);
    for (std::size_t j = 0; j < c; ++j) one(0, j) = train(i, j);
    const Matrix alone = *f.transform(one);
    for (std::size_t j = 0; j < c; ++j) EXPECT_TRUE(same_bits(alone(0, j), all(i, j))) << i << "," << j;
  }
  std::size_t filled = 0;
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < c; ++j) {
      if (std::isnan(train(i, j)) && !std::isnan(all(i, j))) ++filled;
      if (!std::isnan(train(i, j))) EXPECT_TRUE(same_bits(all(i, j), train(i, j)));
    }
  }
  EXPECT_GT(filled, n * c / 5);
}

}  // namespace
}  // namespace quorvel::ml::preprocessing
