/*
 * Checks the percentile helpers and the four column scalers (standard, min-max, robust, max-abs)
 * built around a fit that returns a separate fitted object. Each scaler first gets hand-worked
 * statistics, then a shared table of type-erased scalers runs the behaviour they have in common:
 * column count, NaN and infinity, inverse, strided views and empty shapes. Refused parameters and
 * parameter maps follow. The last tests use the same classes through the DynTransformer interface,
 * alone and as pipeline steps, where an unfitted object must go through dyn_fit_transform before
 * dyn_transform works.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "ml/core/checks.hpp"
#include "ml/core/rng.hpp"
#include "ml/pipeline/pipeline.hpp"
#include "ml/preprocessing/percentile.hpp"
#include "ml/preprocessing/scalers.hpp"
#include "preprocessing_test_support.hpp"
#include "support/ml/ml_doubles.hpp"

namespace quorvel::ml::preprocessing {
namespace {

using namespace testing;
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The position is q / 100 * (n - 1), and the fraction interpolates between neighbours: q = 25 on
// four values is position 0.75, so 1 + 0.75 * (2 - 1) = 1.75. A q outside 0 to 100 gives the
// nearest end, and a NaN q gives the smallest value.
TEST(Percentile, InterpolatesBetweenRanksAndSaturatesOutsideThem) {
  const std::vector<double> v{1, 2, 3, 4};
  struct Case {
    double q, want;
  } cases[] = {{25, 1.75}, {50, 2.5}, {75, 3.25}, {0, 1}, {100, 4}, {150, 4}, {-10, 1},
               {kNan, 1},  {1e300, 4}, {-1e300, 1}, {kInf, 4}, {-kInf, 1}};
  for (const auto& c : cases) EXPECT_EQ(percentile(v, c.q), c.want) << c.q;
  // An empty input gives 0.0, not an error, so a caller that must tell the two apart has to check
  // the size itself.
  EXPECT_EQ(percentile(std::vector<double>{}, 50), 0.0);
  EXPECT_EQ(percentile(std::vector<double>{7}, 1e300), 7.0);
  EXPECT_EQ(percentile(std::vector<double>{1, 3}, 50), 2.0);  // two values: their average
}

// Compares two routes to the same numbers: values_at_positions on unsorted data, and at_position
// on a sorted copy. The sizes include 1, where each position is 0, and sizes large enough to have
// many duplicates and special values.
TEST(Percentile, SelectionReadsWhatSortingWould) {
  MlRng rng(9);
  for (std::size_t n : {1, 2, 3, 17, 200, 5000}) {
    std::vector<double> v(n);
    for (double& x : v) {
      const auto r = rng.below(20);
      // Of the 20 equally likely draws, one gives NaN, one -inf, four a small integer from 0 to 3,
      // which makes duplicates, and the other fourteen a large integer. The shift by 11 leaves 53
      // bits, which a double holds exactly.
      x = r == 0 ? kNan : r == 1 ? -kInf : r < 6 ? static_cast<double>(rng.below(4)) : static_cast<double>(rng.next_u64() >> 11);
    }
    std::vector<double> sorted = v;
    // Plain < is not a valid ordering for std::sort once NaN is present, so the comparator has to
    // give NaN a fixed place, at the end.
    std::sort(sorted.begin(), sorted.end(), nan_last_less);
    std::vector<double> pos;
    // Positions are fractional ranks from 0 to n - 1, not percentages. The 1e-9 and 0.999 entries
    // land just inside the ends for small n, where a wrong neighbour would show.
    for (double q : {0.0, 1e-9, 0.25, 0.5, 0.75, 0.999, 1.0}) pos.push_back(q * static_cast<double>(n - 1));
    // Fifty evenly spaced positions are added after the first seven, so the list as a whole is not
    // ascending and holds repeats, such as position 0.
    for (std::size_t k = 0; k < 50; ++k) pos.push_back(static_cast<double>(k) / 49.0 * static_cast<double>(n - 1));
    std::vector<double> scratch = v;
    const std::vector<double> got = detail::values_at_positions(scratch, pos);
    for (std::size_t k = 0; k < pos.size(); ++k) {
      // Two tests are needed: NaN never equals itself, so only the bits can match it, while ==
      // lets 0.0 and -0.0 count as the same result.
      EXPECT_TRUE(same_bits(got[k], detail::at_position(sorted, pos[k])) || got[k] == detail::at_position(sorted, pos[k]))
          << n << " values at " << pos[k];
    }
  }
}

TEST(StandardScaler, PopulationStatisticsAndAConstantColumnScaledByOne) {
  auto fitted = StandardScaler().fit(matrix_of({{1, 5}, {2, 5}, {3, 5}, {4, 5}}));
  ASSERT_TRUE(fitted.ok());
  EXPECT_EQ(fitted->mean(), (std::vector<double>{2.5, 5}));
  // The squared deviations of 1, 2, 3, 4 from 2.5 sum to 5, and 5 / 4 = 1.25. Dividing by n - 1
  // would give 5 / 3 and fail here.
  EXPECT_DOUBLE_EQ(fitted->scale()[0], std::sqrt(1.25));
  // The constant column has deviation 0; a scale of 1 in its place avoids 0 / 0 in transform.
  EXPECT_EQ(fitted->scale()[1], 1.0);
  EXPECT_EQ(fitted->n_features(), 2u);
  auto out = fitted->transform(matrix_of({{2.5, 5}, {5, 7}}));
  ASSERT_TRUE(out.ok());
  EXPECT_EQ((*out)(0, 0), 0.0);
  EXPECT_EQ((*out)(0, 1), 0.0);
  EXPECT_DOUBLE_EQ((*out)(1, 0), 2.5 / std::sqrt(1.25));
  // An unseen 7 in the constant column is only centred: (7 - 5) / 1 = 2.
  EXPECT_EQ((*out)(1, 1), 2.0);
  // Without centring the constant column keeps its values; the flags act
  // only in transform, so the statistics are the same.
  auto raw = StandardScaler({false, true}).fit_transform(matrix_of({{5}, {5}, {5}}));
  ASSERT_TRUE(raw.ok());
  EXPECT_EQ(column(raw->transformed, 0), (std::vector<double>{5, 5, 5}));
  EXPECT_EQ(raw->fitted.mean(), (std::vector<double>{5}));
  // A single row: every deviation 0, every scale 1, the row all zeros.
  auto single = StandardScaler().fit_transform(matrix_of({{3, -7, 1e300}}));
  ASSERT_TRUE(single.ok());
  EXPECT_EQ(single->fitted.scale(), (std::vector<double>{1, 1, 1}));
  EXPECT_EQ(row(single->transformed, 0), (std::vector<double>{0, 0, 0}));
}

// Column 0 is fitted on 2 to 4, so 3 maps to 0.5 and 6, outside the fitted range, to (6 - 2) / 2 =
// 2 without being cut back to 1.
TEST(MinMaxScaler, MapsTheFittedRangeWithoutClipping) {
  auto fitted = MinMaxScaler().fit(matrix_of({{2, 5}, {4, 5}}));
  ASSERT_TRUE(fitted.ok());
  auto out = fitted->transform(matrix_of({{3, 5}, {6, 9}, {2, -1}}));
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(column(*out, 0), (std::vector<double>{0.5, 2.0, 0.0}));
  // A constant column has scale 0: every value, seen or not, goes to the range minimum.
  EXPECT_EQ(fitted->scale()[1], 0.0);
  EXPECT_EQ(column(*out, 1), (std::vector<double>{0, 0, 0}));
  auto shifted = MinMaxScaler({-1, 1}).fit_transform(matrix_of({{5}, {5}, {5}}));
  ASSERT_TRUE(shifted.ok());
  EXPECT_EQ(column(shifted->transformed, 0), (std::vector<double>{-1, -1, -1}));
}

TEST(RobustScaler, MedianAndInterquartileRange) {
  // The rows are out of order, so the median and quartiles are right only if fit orders the values
  // or selects by rank.
  auto fitted = RobustScaler().fit(matrix_of({{4, 5}, {1, 5}, {3, 5}, {2, 5}}));
  ASSERT_TRUE(fitted.ok());
  EXPECT_EQ(fitted->center(), (std::vector<double>{2.5, 5}));
  // [1, 2, 3, 4]: 3.25 - 1.75; a constant column divides by 1.
  EXPECT_EQ(fitted->scale(), (std::vector<double>{1.5, 1}));
  // So does one whose quartiles meet though it is not constant.
  auto meeting = RobustScaler().fit(matrix_of({{9}, {1}, {9}, {9}, {9}}));
  ASSERT_TRUE(meeting.ok());
  EXPECT_EQ(meeting->scale(), (std::vector<double>{1}));
  auto only_scaling = RobustScaler({25, 75, false, true}).fit_transform(matrix_of({{1}, {2}, {3}, {4}}));
  ASSERT_TRUE(only_scaling.ok());
  // With centring off the reported centre is 0, not the median 2.5, so the statistics describe
  // what transform really subtracts.
  EXPECT_EQ(only_scaling->fitted.center(), (std::vector<double>{0}));
  EXPECT_EQ(column(only_scaling->transformed, 0), (std::vector<double>{1 / 1.5, 2 / 1.5, 3 / 1.5, 4 / 1.5}));
  auto only_centering = RobustScaler({25, 75, true, false}).fit(matrix_of({{1}, {2}, {3}, {4}}));
  ASSERT_TRUE(only_centering.ok());
  EXPECT_EQ(only_centering->scale(), (std::vector<double>{1}));
  // No rows: centre 0 and scale 1 for every column.
  auto empty = RobustScaler().fit(Matrix(0, 2));
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->center(), (std::vector<double>{0, 0}));
  EXPECT_EQ(empty->scale(), (std::vector<double>{1, 1}));
}

TEST(MaxAbsScaler, DividesByTheLargestMagnitude) {
  auto both = MaxAbsScaler().fit_transform(matrix_of({{-4, 0}, {2, 0}}));
  ASSERT_TRUE(both.ok());
  // max_abs keeps the true maximum, 0 for the zero column, while scale puts 1 there so that the
  // division stays defined.
  EXPECT_EQ(both->fitted.max_abs(), (std::vector<double>{4, 0}));
  EXPECT_EQ(both->fitted.scale(), (std::vector<double>{4, 1}));
  EXPECT_EQ(column(both->transformed, 0), (std::vector<double>{-1, 0.5}));
  EXPECT_EQ(column(both->transformed, 1), (std::vector<double>{0, 0}));
  auto empty = MaxAbsScaler().fit(Matrix(0, 3));
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->max_abs(), (std::vector<double>{0, 0, 0}));
}

// Each scaler fitted on 2 columns, as its fit and its transforms.
struct AnyScaler {
  const char* name;
  // Both functions fit from scratch on fit_on at each call and then apply the result to x, so no
  // fitted state is carried from one check to the next.
  std::function<Result<Matrix, MlError>(MatrixView fit_on, MatrixView x)> transform;
  std::function<Result<Matrix, MlError>(MatrixView fit_on, MatrixView x)> inverse;
};

// Wraps a scaler of any type that has fit, and a fitted form with transform and inverse_transform.
// The lambdas capture the scaler by value, so the entry stays valid after the argument is gone. A
// failed fit leaves through QV_TRY_ASSIGN with its own error, which is why callers can read fit
// errors and transform errors from the same Result.
template <class Scaler>
AnyScaler any(const char* name, Scaler s) {
  return {name,
          [s](MatrixView f, MatrixView x) -> Result<Matrix, MlError> {
            QV_TRY_ASSIGN(auto fitted, s.fit(f));
            return fitted.transform(x);
          },
          [s](MatrixView f, MatrixView x) -> Result<Matrix, MlError> {
            QV_TRY_ASSIGN(auto fitted, s.fit(f));
            return fitted.inverse_transform(x);
          }};
}

// A scaler added here is put through the shared checks, and has to accept its default parameters
// on two columns.
std::vector<AnyScaler> all_scalers() {
  return {any("standard", StandardScaler()), any("min-max", MinMaxScaler()), any("robust", RobustScaler()),
          any("max-abs", MaxAbsScaler())};
}

TEST(Scalers, ShareTheColumnCountCheckNaNPassageAndInverse) {
  const Matrix fit_on = ml::testing::random_matrix(50, 2, 7);
  const Matrix three = matrix_of({{1, 2, 3}});
  const Matrix with_nan = matrix_of({{kNan, 1}, {kInf, -kInf}});
  for (const auto& s : all_scalers()) {
    SCOPED_TRACE(s.name);
    // The count is compared with that of the fitted data in both directions, so the inverse cannot
    // be applied to a matrix of another width either.
    EXPECT_EQ(error_text(s.transform(fit_on, three)), "dimension mismatch: expected 2 features, got 3 features");
    EXPECT_EQ(error_text(s.inverse(fit_on, three)), "dimension mismatch: expected 2 features, got 3 features");
    auto out = s.transform(fit_on, with_nan);
    ASSERT_TRUE(out.ok());
    // Non-finite entries are refused in fit but allowed in transform: NaN stays NaN, and infinity
    // stays infinite because it is divided by a finite scale.
    EXPECT_TRUE(std::isnan((*out)(0, 0)));
    EXPECT_TRUE(std::isinf((*out)(1, 0)));
    // NaN and infinity at fit are check_finite's.
    EXPECT_EQ(error_text(s.transform(with_nan, fit_on)),
              "invalid input: input contains NaN — preprocess with imputation or removal");
    EXPECT_EQ(error_text(s.transform(matrix_of({{1, kInf}}), fit_on)),
              "invalid input: input contains Inf — scale or clip extreme values");
    auto there = s.transform(fit_on, fit_on);
    ASSERT_TRUE(there.ok());
    auto back = s.inverse(fit_on, *there);
    ASSERT_TRUE(back.ok());
    // Scaling and undoing it rounds twice, so the original comes back only to within a tolerance.
    expect_near_matrix(*back, fit_on, 1e-12);
    // A strided view fits and transforms as its contiguous copy does.
    const MatrixView transposed = fit_on.view().transposed().transposed();
    // copy_of_columns is the 2 x 50 transpose in its own storage. Transposing its view gives the
    // 50 x 2 data back with another stride, and the results must then be equal exactly, not just
    // nearly.
    const Matrix copy_of_columns = fit_on.view().transposed().to_matrix();
    auto strided = s.transform(copy_of_columns.view().transposed(), transposed);
    ASSERT_TRUE(strided.ok());
    EXPECT_EQ(*strided, *there);
    // No columns: empty statistics, an empty matrix of the same row count.
    auto none = s.transform(Matrix(3, 0), Matrix(4, 0));
    ASSERT_TRUE(none.ok());
    EXPECT_EQ(none->rows(), 4u);
    EXPECT_EQ(none->cols(), 0u);
  }
}

// Standard and min-max need at least one row, whereas robust and max-abs accept none. The
// parameter cases pass a matrix that has rows, so what is refused is the parameter. Ranges are
// checked in fit; the constructor takes them as they are.
TEST(Scalers, RefuseWhatWouldGiveNoStatistics) {
  struct Case {
    const char* name;
    // Returning the error text hides the fitted type, which lets different scalers share one
    // table. Nothing is fitted until the loop calls it.
    std::function<std::string()> fit;
    // The wording is compared in full, numbers included: 1e300 is printed as a 1 with 300 zeros
    // and no exponent, and NaN and inf by those names.
    std::string want;
  } cases[] = {
      {"standard, no rows", [] { return error_text(StandardScaler().fit(Matrix(0, 2))); },
       "invalid input: X has 0 samples"},
      {"min-max, no rows", [] { return error_text(MinMaxScaler().fit(Matrix(0, 2))); },
       "invalid input: X has 0 samples"},
      {"quantile_range NaN", [] { return error_text(RobustScaler({kNan, 75, true, true}).fit(Matrix(2, 1))); },
       "invalid parameter `quantile_range`: must satisfy 0 <= low < high <= 100, got (NaN, 75)"},
      {"quantile_range reversed", [] { return error_text(RobustScaler({75, 25, true, true}).fit(Matrix(2, 1))); },
       "invalid parameter `quantile_range`: must satisfy 0 <= low < high <= 100, got (75, 25)"},
      {"quantile_range past 100", [] { return error_text(RobustScaler({25, 1e300, true, true}).fit(Matrix(2, 1))); },
       "invalid parameter `quantile_range`: must satisfy 0 <= low < high <= 100, got (25, 1" + std::string(300, '0') + ")"},
      {"quantile_range below 0", [] { return error_text(RobustScaler({-0.5, 50, true, true}).fit(Matrix(2, 1))); },
       "invalid parameter `quantile_range`: must satisfy 0 <= low < high <= 100, got (-0.5, 50)"},
      {"feature_range NaN", [] { return error_text(MinMaxScaler({kNan, 1}).fit(Matrix(2, 1))); },
       "invalid parameter `feature_range`: must satisfy min < max, both finite, got (NaN, 1)"},
      {"feature_range reversed", [] { return error_text(MinMaxScaler({1, 0}).fit(Matrix(2, 1))); },
       "invalid parameter `feature_range`: must satisfy min < max, both finite, got (1, 0)"},
      {"feature_range infinite", [] { return error_text(MinMaxScaler({0, kInf}).fit(Matrix(2, 1))); },
       "invalid parameter `feature_range`: must satisfy min < max, both finite, got (0, inf)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.fit(), c.want) << c.name;
}

TEST(Scalers, MinMaxInverseOfAConstantColumnIsItsValue) {
  auto fitted = MinMaxScaler().fit(matrix_of({{5, 1}, {5, 3}}));
  ASSERT_TRUE(fitted.ok());
  auto back = fitted->inverse_transform(matrix_of({{0, 0.5}, {0.25, 1}}));
  ASSERT_TRUE(back.ok());
  // Column 0 has scale 0, so dividing by it cannot recover anything; the fitted value 5 comes back
  // whatever the input, here 0 and 0.25.
  EXPECT_EQ(column(*back, 0), (std::vector<double>{5, 5}));
  // Column 1 was fitted on 1 to 3, so 0.5 goes back to 1 + 0.5 * 2 = 2.
  EXPECT_EQ(column(*back, 1), (std::vector<double>{2, 3}));
}

TEST(Scalers, ParameterMapsInNameOrder) {
  auto names = [](const ParamMap& m) {
    std::vector<std::string> out;
    for (const auto& [k, v] : m) out.push_back(k);
    return out;
  };
  const ParamMap robust = RobustScaler().get_params();
  // The order is alphabetical, which puts high before low, the reverse of the order in which the
  // constructor takes them.
  EXPECT_EQ(names(robust),
            (std::vector<std::string>{"quantile_range_high", "quantile_range_low", "with_centering", "with_scaling"}));
  EXPECT_EQ(robust.at("quantile_range_high"), ParamValue::real(75.0));
  EXPECT_EQ(robust.at("quantile_range_low"), ParamValue::real(25.0));
  EXPECT_EQ(robust.at("with_centering"), ParamValue::boolean(true));
  EXPECT_EQ(names(StandardScaler().get_params()), (std::vector<std::string>{"with_mean", "with_std"}));
  EXPECT_EQ(names(MinMaxScaler().get_params()), (std::vector<std::string>{"feature_range_max", "feature_range_min"}));
  EXPECT_TRUE(MaxAbsScaler().get_params().empty());
  // with_params takes the same names (a wrong kind leaves the value).
  const RobustScaler changed = RobustScaler().with_params(
      {{"quantile_range_low", ParamValue::real(10)}, {"with_scaling", ParamValue::integer(0)}});
  EXPECT_EQ(changed.params().quantile_range_low, 10.0);
  // The integer 0 is not converted to false: with_scaling accepts only a boolean and keeps its
  // default of true.
  EXPECT_TRUE(changed.params().with_scaling);
  EXPECT_EQ(MinMaxScaler().with_params({{"feature_range_max", ParamValue::real(3)}}).params().feature_range_max, 3.0);
  EXPECT_FALSE(StandardScaler().with_params({{"with_std", ParamValue::boolean(false)}}).params().with_std);
}

// dyn_fit_transform returns the transformed data together with a new fitted transformer, and the
// object it is called on stays unfitted. Only the returned one can run dyn_transform.
TEST(ScalerTransformers, FitOnceAndTransformWithTheFittedStatistics) {
  const StandardScaler unfitted;
  const DataSet train = dense(matrix_of({{1, 10}, {3, 30}}), std::vector<std::string>{"a", "b"});
  auto refused = unfitted.dyn_transform(train);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind(), MlError::Kind::NotFitted);
  EXPECT_EQ(refused.error().to_string(), "transformer has not been fitted — call dyn_fit_transform first");

  auto fitted = unfitted.dyn_fit_transform(train, std::nullopt);
  ASSERT_TRUE(fitted.ok());
  EXPECT_EQ(fitted->transformed.feature_names(), train.feature_names());
  // The means are 2 and 20 and the population deviations 1 and 10, so the rows become -1 and 1 in
  // both columns.
  EXPECT_EQ(*fitted->transformed.dense_matrix(), matrix_of({{-1, -1}, {1, 1}}));
  // Asked to fit again, the fitted form keeps its statistics (mean 2, 20; scale 1, 10).
  const DataSet later = dense(matrix_of({{2, 40}}));
  auto again = fitted->fitted->dyn_fit_transform(later, std::nullopt);
  ASSERT_TRUE(again.ok());
  // With the statistics kept, (2 - 2) / 1 = 0 and (40 - 20) / 10 = 2. Refitting on this single row
  // would have given zeros.
  EXPECT_EQ(*again->transformed.dense_matrix(), matrix_of({{0, 2}}));
  // Names come from the data being transformed, and later has none; those seen in training are not
  // put back.
  EXPECT_FALSE(again->transformed.feature_names());
  // The clone has to carry the statistics with it, since an unfitted copy would answer NotFitted.
  auto transformed = again->fitted->clone_box()->dyn_transform(later);
  ASSERT_TRUE(transformed.ok());
  EXPECT_EQ(*transformed->dense_matrix(), matrix_of({{0, 2}}));
  EXPECT_EQ(error_text(fitted->fitted->dyn_transform(dense(matrix_of({{1}})))),
            "dimension mismatch: expected 2 features, got 1 features");

  // A 1 x 1 matrix with no stored entries: the refusal depends on the storage kind, not on what
  // the matrix holds.
  auto sparse = SparseMatrix::create(SparseFormat::Csr, 1, 1, {0, 0}, {}, {});
  ASSERT_TRUE(sparse.ok());
  EXPECT_EQ(error_text(unfitted.dyn_fit_transform(*DataSet::sparse(*sparse), std::nullopt)),
            "invalid input: expected dense dataset, got sparse — call to_dense() first");
}

// Chains the four scalers in front of a final estimator, so each step is fitted on the output of
// the one before, and predict sends new rows through the same fitted steps.
TEST(ScalerTransformers, RunAsPipelineSteps) {
  std::vector<std::unique_ptr<DynTransformer>> steps;
  steps.push_back(std::make_unique<StandardScaler>());
  steps.push_back(std::make_unique<MinMaxScaler>());
  steps.push_back(std::make_unique<RobustScaler>());
  steps.push_back(std::make_unique<MaxAbsScaler>());
  pipeline::Pipeline p;
  for (auto& s : steps) p.steps.push_back(pipeline::PipelineStep::transformer("step", std::move(s)));
  p.final_estimator = pipeline::NamedEstimator{"mean", std::make_unique<ml::testing::MeanEstimator>()};
  // y is a named variable because VectorView only refers to its values, which have to outlive the
  // call to fit.
  const std::vector<double> y{1, 2, 3};
  auto fitted = p.fit(dense(matrix_of({{1, 2}, {3, 5}, {4, 9}})), VectorView(y), FitOptions{});
  ASSERT_TRUE(fitted.ok()) << fitted.error().to_string();
  auto predicted = fitted->predict(dense(matrix_of({{0, 0}})));
  ASSERT_TRUE(predicted.ok());
  // 2 is the mean of y. This shows that the chain runs to its end, not that the scaled values are
  // right; the tests above cover those.
  EXPECT_EQ(*predicted, (std::vector<double>{2}));
  // A wrong width comes back from predict as the same dimension error that a single scaler gives.
  EXPECT_EQ(error_text(fitted->predict(dense(matrix_of({{0, 0, 0}})))),
            "dimension mismatch: expected 2 features, got 3 features");
}

}  // namespace
}  // namespace quorvel::ml::preprocessing
