/*
 * Checks the nearest-neighbour and nearest-centroid models by two routes. Most tests call the free
 * functions fit, predict and score on a parameter struct and compare predictions, class lists or
 * error texts. The last one goes through the registration table instead: a constructor makes a
 * boxed estimator, parameters are changed by map, and fitting returns a boxed model. The data is
 * mostly small enough to find each neighbour, vote or centroid by hand, and the larger wave data
 * is compared with reference figures.
 */
#include "ml/neighbors/estimators.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "ml/core/registration.hpp"
#include "ml/neighbors/registration.hpp"
#include "ml/registry/register_all.hpp"
#include "support/ml/matrices.hpp"

namespace quorvel::ml::neighbors {
namespace {

using ml::testing::matrix_of;
using ml::testing::random_matrix;

// Turning success into "answered" lets accepted and refused calls share one table of expected
// texts.
template <class T>
std::string error_text(const Result<T, MlError>& r) {
  return r.ok() ? std::string("answered") : r.error().to_string();
}

// 60 wave rows of 3 features and 6 queries: the data the scikit-learn 1.2.1
// figures below were taken on (algorithm "kd_tree", leaf size 30).
struct WaveData {
  Matrix x{60, 3};
  std::vector<double> y;
  std::vector<double> labels;
  Matrix queries{6, 3};
  // The rows come from sines and cosines, not from a generator, so the same data can be rebuilt
  // elsewhere to get the reference figures.
  WaveData() {
    for (std::size_t i = 0; i < 60; ++i) {
      const double d = static_cast<double>(i);
      for (std::size_t j = 0; j < 3; ++j) {
        x(i, j) = std::sin(1.7 * d * static_cast<double>(j + 1) + 0.3 * static_cast<double>(j)) * 2.0;
      }
      // The product of two features makes the target nonlinear.
      y.push_back(x(i, 0) - 0.5 * x(i, 1) + 0.25 * x(i, 2) * x(i, 0));
      // Labels cycle 0, 1, 2, which gives 20 rows to each class.
      labels.push_back(static_cast<double>(i % 3));
    }
    for (std::size_t i = 0; i < 6; ++i) {
      for (std::size_t j = 0; j < 3; ++j) {
        // Queries stay within 1.5 of zero on each axis, inside the range of 2 that bounds the
        // rows.
        queries(i, j) = std::cos(0.9 * static_cast<double>(i) * static_cast<double>(j + 1) +
                                 0.1 * static_cast<double>(j)) * 1.5;
      }
    }
  }
};

void expect_near_all(const std::vector<double>& got, const std::vector<double>& want, double tol) {
  // A fatal failure leaves just this helper, which is enough to keep the loop from indexing past
  // the shorter vector; the calling test goes on.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], tol) << "row " << i;
}

TEST(NeighborsEstimators, PredictionsMatchThePeer) {
  const WaveData data;
  auto regressor = fit(KNeighborsRegressorParams{}, data.x, data.y);
  ASSERT_TRUE(regressor.ok());
  auto r = predict(*regressor, data.queries);
  ASSERT_TRUE(r.ok());
  // Averages get a small tolerance because rounding depends on the order in which neighbours are
  // summed. The class labels further down are compared exactly.
  expect_near_all(*r, {0.4095112620993528, 1.1616666865072176, 1.3095110166265018, -1.8068462019734384,
                       -1.5985128229841858, 0.3771268426371088},
                  1e-12);
  auto classifier = fit(KNeighborsClassifierParams{7, 30}, data.x, data.labels);
  ASSERT_TRUE(classifier.ok());
  EXPECT_EQ(*predict(*classifier, data.queries), (std::vector<double>{1, 2, 0, 1, 0, 2}));
  // The class list is distinct and ascending, taken from labels stored as 0, 1, 2, 0 and so on.
  EXPECT_EQ(classifier->classes, (std::vector<double>{0, 1, 2}));
  auto radius = fit(RadiusNeighborsRegressorParams{1.5, 30}, data.x, data.y);
  ASSERT_TRUE(radius.ok());
  auto rr = predict(*radius, data.queries);
  ASSERT_TRUE(rr.ok()) << error_text(rr);
  expect_near_all(*rr, {0.3356370157778999, 1.341181865492757, 1.5394088732163562, -1.7482300346609694,
                        -1.4726325776364875, 0.5237059061324536},
                  1e-12);
}

TEST(NeighborsEstimators, ParameterRefusals) {
  const Matrix ten = random_matrix(10, 2, 1);
  const std::vector<double> y(10, 1.0);
  // got is filled while the table is being built, so each fit has run before the first comparison;
  // what names the case on failure.
  struct Case {
    const char* what;
    std::string got;
    const char* want;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The two k-nearest models differ above n: the regressor refuses k = 11 on 10 rows, the
  // classifier accepts it. k equal to n is fine for the regressor. A NaN radius is caught by the
  // positive check, while a NaN threshold has its own text.
  for (const Case& c : {
           Case{"k 0", error_text(fit(KNeighborsRegressorParams{0, 30}, ten, y)),
                "invalid parameter `n_neighbors`: must be >= 1, got 0"},
           Case{"k -1", error_text(fit(KNeighborsClassifierParams{-1, 30}, ten, y)),
                "invalid parameter `n_neighbors`: must be >= 1, got -1"},
           Case{"k 11 of 10", error_text(fit(KNeighborsRegressorParams{11, 30}, ten, y)),
                "invalid parameter `n_neighbors`: must be <= n_samples (10), got 11"},
           Case{"classifier k 11 of 10", error_text(fit(KNeighborsClassifierParams{11, 30}, ten, y)), "answered"},
           Case{"k = n", error_text(fit(KNeighborsRegressorParams{10, 30}, ten, y)), "answered"},
           Case{"radius 0", error_text(fit(RadiusNeighborsRegressorParams{0.0, 30}, ten, y)),
                "invalid parameter `radius`: must be positive, got 0"},
           Case{"radius -1", error_text(fit(RadiusNeighborsClassifierParams{-1.0, 30}, ten, y)),
                "invalid parameter `radius`: must be positive, got -1"},
           Case{"radius NaN", error_text(fit(RadiusNeighborsClassifierParams{nan, 30}, ten, y)),
                "invalid parameter `radius`: must be positive, got NaN"},
           Case{"threshold NaN", error_text(fit(NearestCentroidParams{nan}, ten, y)),
                "invalid parameter `shrink_threshold`: must not be NaN"},
           Case{"NaN target", error_text(fit(NearestCentroidParams{}, ten, std::vector<double>(10, nan))),
                "invalid input: input contains NaN \xe2\x80\x94 preprocess with imputation or removal"},
       }) {
    EXPECT_EQ(c.got, c.want) << c.what;
  }
}

TEST(NeighborsEstimators, VotesTiesAndLabelCasts) {
  // Two close pairs far apart: with k = 2 a query at 0.05 sees rows 0 and 1, and one at 5.05 sees
  // rows 2 and 3.
  const Matrix x = matrix_of({{0.0}, {0.1}, {5.0}, {5.1}});
  // Labels 1.7 and 1.2 vote together as 1 and predict 1.0; -0.5 and 0.5
  // both vote as 0.
  auto truncated = fit(KNeighborsClassifierParams{2, 30}, x, std::vector<double>{1.7, 1.2, -0.5, 0.5});
  ASSERT_TRUE(truncated.ok());
  // The first query gets two votes for 1 and answers 1.0, not 1.7 or 1.2: the prediction is the
  // truncated class, not a stored label.
  EXPECT_EQ(*predict(*truncated, matrix_of({{0.05}, {5.05}})), (std::vector<double>{1.0, 0.0}));
  // Two labels with one vote each: the smaller wins, whatever the order.
  auto tied = fit(KNeighborsClassifierParams{2, 30}, x, std::vector<double>{9, 3, 4, 8});
  ASSERT_TRUE(tied.ok());
  // The smaller label is second in the first pair (9, 3) and first in the other (4, 8), so neither
  // the first nor the last seen would pass.
  EXPECT_EQ(*predict(*tied, matrix_of({{0.05}, {5.05}})), (std::vector<double>{3.0, 4.0}));
  // k above n votes over every row.
  auto all = fit(KNeighborsClassifierParams{50, 30}, x, std::vector<double>{2, 2, 7, 2});
  ASSERT_TRUE(all.ok());
  // The nearest row has label 7, but the vote over four rows is three to one for 2.
  EXPECT_EQ(*predict(*all, matrix_of({{5.0}})), (std::vector<double>{2.0}));
  // Huge labels saturate instead of overflowing.
  auto huge = fit(KNeighborsClassifierParams{1, 30}, x, std::vector<double>{1e300, 1, 1, 1});
  ASSERT_TRUE(huge.ok());
  // The largest signed 64-bit value has no exact double; the conversion and this literal both
  // round to 2^63, so they compare equal.
  EXPECT_EQ((*predict(*huge, matrix_of({{0.0}})))[0], 9223372036854775807.0);
  // Radius voting, the same rules.
  auto radius = fit(RadiusNeighborsClassifierParams{0.5, 30}, x, std::vector<double>{1.4, 1.9, 6, 5});
  ASSERT_TRUE(radius.ok());
  // 1.4 and 1.9 both vote for 1. Labels 6 and 5 get one vote each, and the smaller wins.
  EXPECT_EQ(*predict(*radius, matrix_of({{0.05}, {5.05}})), (std::vector<double>{1.0, 5.0}));
}

TEST(NeighborsEstimators, RadiusModelsNameTheFirstRowWithoutNeighbours) {
  const Matrix x = matrix_of({{0.0, 0.0}, {1.0, 0.0}, {0.0, 1.0}});
  const std::vector<double> y{1, 2, 3};
  auto regressor = fit(RadiusNeighborsRegressorParams{1.0, 30}, x, y);
  auto classifier = fit(RadiusNeighborsClassifierParams{1.0, 30}, x, y);
  ASSERT_TRUE(regressor.ok() && classifier.ok());
  // The first three queries have a neighbour: distance 0, then about 0.71, then exactly 1. Rows 3
  // and 4 have none, and the far one at (9, 9) comes first.
  const Matrix queries = matrix_of({{0, 0}, {0.5, 0.5}, {1, 1}, {9, 9}, {8, 8}});
  // Samples are counted from 0 and the lowest failing one is named. One query without neighbours
  // fails the whole call, so no partial predictions come back.
  EXPECT_EQ(error_text(predict(*regressor, queries)), "invalid input: no neighbors found within radius 1 for sample 3");
  EXPECT_EQ(error_text(predict(*classifier, queries)), "invalid input: no neighbors found within radius 1 for sample 3");
  // A radius exactly at a row's distance counts it.
  auto edge = predict(*regressor, matrix_of({{2.0, 0.0}}));
  ASSERT_TRUE(edge.ok());
  // (2, 0) lies exactly 1 from row 1, whose target is 2, and farther from the others, so the
  // average is that one target.
  EXPECT_EQ(*edge, (std::vector<double>{2.0}));
}

TEST(NeighborsEstimators, NearestCentroidShrinksAndBreaksTiesLow) {
  const Matrix x = matrix_of({{0, 0}, {0, 2}, {4, 0}, {4, 2}, {10, 10}});
  const std::vector<double> y{2, 2, 1, 1, 3};
  auto plain = fit(NearestCentroidParams{}, x, y);
  ASSERT_TRUE(plain.ok());
  // Classes are sorted, and the centroid rows follow them: class 1 comes first although its rows
  // stand third and fourth in x.
  EXPECT_EQ(plain->classes, (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(plain->centroids, matrix_of({{4, 1}, {0, 1}, {10, 10}}));
  // (2, 1) is as far from class 1's centroid as from class 2's: the lower
  // class wins.
  EXPECT_EQ(*predict(*plain, matrix_of({{2, 1}, {9, 9}, {-1, 1}})), (std::vector<double>{1, 3, 2}));
  // A threshold above every deviation puts every centroid on the mean: the
  // smallest class everywhere.
  auto shrunk = fit(NearestCentroidParams{100.0}, x, y);
  ASSERT_TRUE(shrunk.ok());
  // The largest deviation from the mean is 10 - 2.8 = 7.2, far below 100, so the three centroids
  // coincide and each query is a tie.
  EXPECT_EQ(*predict(*shrunk, matrix_of({{2, 1}, {9, 9}, {-1, 1}})), (std::vector<double>{1, 1, 1}));
  // Threshold 1: each entry moves 1 toward the mean (3.6, 2.8), not past it.
  auto one = fit(NearestCentroidParams{1.0}, x, y);
  // The mean is taken over the five rows, (0 + 0 + 4 + 4 + 10) / 5 = 3.6, not over the three
  // centroids, which would give about 4.67.
  ASSERT_TRUE(one.ok());
  EXPECT_NEAR(one->centroids(0, 0), 3.6, 1e-12);   // |4 - 3.6| < 1
  EXPECT_NEAR(one->centroids(1, 0), 1.0, 1e-12);   // 0 -> 3.6 - 2.6
  EXPECT_NEAR(one->centroids(2, 1), 9.0, 1e-12);   // 10 -> 2.8 + 6.2
}

TEST(NeighborsEstimators, WidthChecksAndScores) {
  const Matrix x = random_matrix(20, 3, 9);
  // One constant target means one class, so the classifiers can predict nothing but 2, and the
  // regressors average to 2.
  const std::vector<double> y(20, 2.0);
  const Matrix wide = random_matrix(4, 4, 10);
  auto k_reg = fit(KNeighborsRegressorParams{3, 30}, x, y);
  auto k_cls = fit(KNeighborsClassifierParams{3, 30}, x, y);
  auto r_reg = fit(RadiusNeighborsRegressorParams{5.0, 30}, x, y);
  auto r_cls = fit(RadiusNeighborsClassifierParams{5.0, 30}, x, y);
  auto centroid = fit(NearestCentroidParams{}, x, y);
  ASSERT_TRUE(k_reg.ok() && k_cls.ok() && r_reg.ok() && r_cls.ok() && centroid.ok());
  // The five models must give the same text, which names the fitted width first.
  const char* mismatch = "dimension mismatch: expected 3 features, got 4 features";
  EXPECT_EQ(error_text(predict(*k_reg, wide)), mismatch);
  EXPECT_EQ(error_text(predict(*k_cls, wide)), mismatch);
  EXPECT_EQ(error_text(predict(*r_reg, wide)), mismatch);
  EXPECT_EQ(error_text(predict(*r_cls, wide)), mismatch);
  EXPECT_EQ(error_text(predict(*centroid, wide)), mismatch);

  // Constant y: R^2 0.0; accuracy counts |p - y| < 1e-10.
  EXPECT_EQ(*score(*k_reg, x, y), 0.0);
  // The total variation of a constant target is zero, so R^2 would be 0 / 0 here; the score is
  // fixed at 0 even though the predictions are exact.
  EXPECT_EQ(*score(*r_reg, x, y), 0.0);
  // The targets sit on both sides of the limit: 5e-11 off still counts as correct, 2e-10 off does
  // not, so 19 of 20 match.
  std::vector<double> near(20, 2.0 + 5e-11);
  near[0] = 2.0 + 2e-10;
  EXPECT_DOUBLE_EQ(*score(*k_cls, x, near), 19.0 / 20.0);
  EXPECT_DOUBLE_EQ(*score(*centroid, x, near), 19.0 / 20.0);
  EXPECT_DOUBLE_EQ(*score(*r_cls, x, near), 19.0 / 20.0);
  // An empty y is refused, not 0 / 0.
  EXPECT_EQ(error_text(score(*k_cls, Matrix(0, 3), std::vector<double>{})), "invalid input: X has 0 samples");
  // The empty matrix keeps the fitted width of 3, so the missing rows are what is reported, not a
  // mismatch.
  EXPECT_EQ(error_text(score(*k_reg, Matrix(0, 3), std::vector<double>{})), "invalid input: X has 0 samples");
  // A predict error comes back from the score as is.
  EXPECT_EQ(error_text(score(*k_reg, wide, std::vector<double>(4, 1.0))), mismatch);
  // A fitted regressor on a varied target scores 1 on its own training rows
  // with one neighbour.
  const std::vector<double> varied{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
  auto exact = fit(KNeighborsRegressorParams{1, 30}, x, varied);
  ASSERT_TRUE(exact.ok());
  // Each training row is its own nearest neighbour at distance 0, so the residuals are exactly
  // zero and no tolerance is needed.
  EXPECT_EQ(*score(*exact, x, varied), 1.0);
}

TEST(NeighborsRegistrations, FiveInTableOrderWithKindsAndParams) {
  // The list read below is filled by this call, so it has to come first.
  register_all();
  std::vector<std::string_view> pushed;
  const std::vector<std::string_view> order{"KNeighborsClassifier", "RadiusNeighborsClassifier",
                                            "RadiusNeighborsRegressor", "NearestCentroid", "KNeighborsRegressor"};
  estimator_list().for_each([&](const EstimatorRegistration& r) {
    // The list may hold other estimators too, so names outside the table are left out and the
    // relative order of these five is kept.
    if (std::find(order.begin(), order.end(), r.name) != order.end()) pushed.push_back(r.name);
  });
  // for_each visits the entries in the reverse of table order, so the collected names are read
  // backwards. A name registered twice would make the sizes differ and fail.
  EXPECT_EQ(std::vector<std::string_view>(pushed.rbegin(), pushed.rend()), order);
  const std::vector<EstimatorKind> kinds{EstimatorKind::Classifier, EstimatorKind::Classifier,
                                         EstimatorKind::Regressor, EstimatorKind::Classifier,
                                         EstimatorKind::Regressor};
  for (std::size_t i = 0; i < 5; ++i) {
    const EstimatorRegistration& r = kNeighborsRegistrations[i];
    EXPECT_EQ(r.name, order[i]);
    EXPECT_EQ(r.kind, kinds[i]);
    // The default map is empty because the constructor fills in what is missing; the actual values
    // show up in get_params further down.
    EXPECT_TRUE(r.default_params().empty());
    auto made = r.constructor({});
    ASSERT_TRUE(made.ok());
    EXPECT_EQ((*made)->kind(), kinds[i]);
    // A clone must report the same parameters as the estimator it came from.
    EXPECT_EQ((*made)->clone_box()->get_params(), (*made)->get_params());
  }
  auto knn = kNeighborsRegistrations[0].constructor({});
  ASSERT_TRUE(knn.ok());
  // leaf_size is not among the reported parameters, so setting it does not show in the map below
  // either.
  EXPECT_EQ((*knn)->get_params(), (ParamMap{{"n_neighbors", ParamValue::integer(5)}}));
  // The wrong variant changes nothing; the right one does.
  EXPECT_EQ((*(*knn)->with_params({{"n_neighbors", ParamValue::real(3.0)}}))->get_params(), (*knn)->get_params());
  EXPECT_EQ((*(*knn)->with_params({{"n_neighbors", ParamValue::integer(3)}, {"leaf_size", ParamValue::integer(1)}}))
                ->get_params(),
            (ParamMap{{"n_neighbors", ParamValue::integer(3)}}));
  auto radius = kNeighborsRegistrations[2].constructor({{"radius", ParamValue::integer(2)}});
  ASSERT_TRUE(radius.ok());
  // The whole number 2 is not converted to a real: the entry is ignored and the radius stays at
  // 1.0, without an error.
  EXPECT_EQ((*radius)->get_params(), (ParamMap{{"radius", ParamValue::real(1.0)}}));
  auto centroid = kNeighborsRegistrations[3].constructor({});
  ASSERT_TRUE(centroid.ok());
  // None means no shrinking, and it is reported as a value instead of being left out of the map.
  EXPECT_EQ((*centroid)->get_params(), (ParamMap{{"shrink_threshold", ParamValue::none()}}));
  auto set = (*centroid)->with_params({{"shrink_threshold", ParamValue::real(0.5)}});
  ASSERT_TRUE(set.ok());
  EXPECT_EQ((*set)->get_params(), (ParamMap{{"shrink_threshold", ParamValue::real(0.5)}}));
  // Here none is a valid value that clears the threshold again, unlike a wrong variant, which
  // would leave 0.5 in place.
  EXPECT_EQ((*(*set)->with_params({{"shrink_threshold", ParamValue::none()}}))->get_params(),
            (*centroid)->get_params());

  // Fit through the boxed interface: predictions forward to the fitted type,
  // errors pass through unchanged.
  const Matrix x = random_matrix(12, 2, 3);
  // Alternating 0 and 1 serve the classifiers as labels and the regressors as numbers, so one loop
  // covers both kinds.
  const std::vector<double> y{0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1};
  for (const EstimatorRegistration& r : kNeighborsRegistrations) {
    SCOPED_TRACE(std::string(r.name));
    // The radius models are told apart by name, since their parameter does not exist on the
    // others.
    auto estimator = r.constructor(r.name.find("Radius") != std::string_view::npos
                                       ? ParamMap{{"radius", ParamValue::real(3.0)}}
                                       : ParamMap{});
    ASSERT_TRUE(estimator.ok());
    auto fitted = (*estimator)->fit(x, y, {});
    ASSERT_TRUE(fitted.ok()) << error_text(fitted);
    auto predicted = (*fitted)->predict(x);
    ASSERT_TRUE(predicted.ok());
    EXPECT_EQ(predicted->size(), 12u);
    // Twelve rows against two targets: the boxed fit must hand back the length error with its text
    // unchanged.
    EXPECT_EQ(error_text((*estimator)->fit(x, std::vector<double>{1, 2}, {})),
              "dimension mismatch: expected X has 12 samples, got y has 2 samples");
  }
}

}  // namespace
}  // namespace quorvel::ml::neighbors
