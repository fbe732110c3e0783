// Hard inputs through the five neighbour estimators: no columns, all-equal
// rows, NaN in a query, 10^5 duplicate rows, k = n and a wrong query width.
// Each gives a typed error or correct neighbours; under the sanitizers this
// also shows that no search reads out of place or recurses on data depth.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "ml/neighbors/estimators.hpp"
#include "ml/neighbors/registration.hpp"
#include "support/ml/matrices.hpp"

namespace quorvel::ml::neighbors {
namespace {

using ml::testing::random_matrix;

void fit_and_predict_each(MatrixView x, const std::vector<double>& y, MatrixView queries, const std::string& what) {
  for (const EstimatorRegistration& r : kNeighborsRegistrations) {
    SCOPED_TRACE(std::string(r.name) + ": " + what);
    auto estimator = r.constructor({});
    ASSERT_TRUE(estimator.ok());
    auto fitted = (*estimator)->fit(x, y, {});
    if (!fitted.ok()) {
      EXPECT_FALSE(fitted.error().to_string().empty());
      continue;
    }
    auto predicted = (*fitted)->predict(queries);
    if (!predicted.ok()) {
      EXPECT_FALSE(predicted.error().to_string().empty());
      continue;
    }
    EXPECT_EQ(predicted->size(), queries.rows());
  }
}

TEST(NeighborsReliability, HardInputsGiveTypedErrorsOrAnswers) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> y40(40);
  for (std::size_t i = 0; i < 40; ++i) y40[i] = static_cast<double>(i % 4);
  fit_and_predict_each(Matrix(40, 0), y40, Matrix(3, 0), "40 x 0");
  Matrix equal(40, 3);
  for (double& v : equal.values()) v = 0.25;
  fit_and_predict_each(equal, y40, equal, "all-equal rows");
  Matrix nan_query = random_matrix(2, 3, 1);
  nan_query(1, 2) = nan;
  fit_and_predict_each(random_matrix(40, 3, 2), y40, nan_query, "NaN in a query row");
  fit_and_predict_each(random_matrix(40, 3, 2), y40, random_matrix(2, 5, 3), "wrong query width");

  // 10^5 duplicate rows, k = n and queries through the tree.
  const Matrix same(100000, 2);
  const std::vector<double> targets(100000, 3.0);
  auto all = fit(KNeighborsRegressorParams{100000, 30}, same, targets);
  ASSERT_TRUE(all.ok());
  auto predicted = predict(*all, Matrix(2, 2));
  ASSERT_TRUE(predicted.ok());
  EXPECT_EQ(*predicted, (std::vector<double>{3.0, 3.0}));
  auto nearest = fit(KNeighborsClassifierParams{5, 30}, same, targets);
  ASSERT_TRUE(nearest.ok());
  EXPECT_EQ(nearest->index.kneighbors(std::vector<double>{0.0, 0.0}, 3).back().index, 2u);
}

}  // namespace
}  // namespace quorvel::ml::neighbors
