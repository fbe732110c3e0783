/*
 * Checks cross_val_score from the splitter through the fits to the scores. A ridge model shows
 * that each fold's score equals a fit done by hand, at any thread count. For the rest a probe
 * estimator stands in, whose predictions, failures and delays can be set and which counts its
 * fits. With it the tests pin the sign of the scores, the order in which bad input is refused, and
 * which error is reported when several folds fail.
 */
#include "ml/model_selection/cross_validate.hpp"

#include <gtest/gtest.h>
#include <oneapi/tbb/global_control.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "ml/linear/estimators.hpp"
#include "ml/metrics/regression.hpp"
#include "model_selection_test_support.hpp"
#include "probe_estimator.hpp"
#include "support/ml/matrices.hpp"

namespace quorvel::ml::model_selection {
namespace {

using testing::error_text;
using testing::ProbeEstimator;
using testing::ProbeOptions;

// 10 rows whose first column equals the target, so the probe's default
// predictions are perfect.
class CrossValScore : public ::testing::Test {
 protected:
  CrossValScore() : x(10, 2) {
    for (std::size_t i = 0; i < 10; ++i) {
      x(i, 0) = static_cast<double>(i);
      x(i, 1) = static_cast<double>(i % 3);
      y.push_back(static_cast<double>(i));
    }
  }
  Matrix x;
  std::vector<double> y;
  // Without a seed or shuffling, ten rows in five folds are cut in order, so fold j tests rows 2j
  // and 2j + 1. Several tests below rely on this layout.
  const KFold five{{std::nullopt, 5, false}};
};

TEST_F(CrossValScore, RidgeFoldScoresMatchFittingEachFoldByHand) {
  const Matrix features = ml::testing::random_matrix(40, 3, 5);
  std::vector<double> target;
  for (std::size_t i = 0; i < 40; ++i) {
    target.push_back(2.0 * features(i, 0) - features(i, 1) + 0.3 * std::sin(static_cast<double>(i)));
  }
  const linear::LinearEstimator<linear::RidgeParams> ridge({0.5, true});
  const KFold shuffled({3, 4, true});
  auto scores = cross_val_score(ridge, features, target, shuffled, "r2");
  ASSERT_TRUE(scores.ok()) << error_text(scores);
  // Splitting again must give the folds that cross_val_score used. The splitter carries its own
  // seed, 3, so the shuffle repeats.
  auto folds = shuffled.split(40, target);
  ASSERT_TRUE(folds.ok());
  ASSERT_EQ(scores->size(), 4u);
  for (std::size_t f = 0; f < 4; ++f) {
    const Fold& fold = (*folds)[f];
    auto model = ridge.fit(rows_at(features, fold.train), entries_at(target, fold.train), FitOptions{});
    ASSERT_TRUE(model.ok());
    auto predicted = (*model)->predict(rows_at(features, fold.test));
    ASSERT_TRUE(predicted.ok());
    auto expected = metrics::r2_score(entries_at(target, fold.test), *predicted);
    ASSERT_TRUE(expected.ok());
    // Compared exactly, not within a tolerance: cross-validation must do the same arithmetic as
    // fitting on the copied rows.
    EXPECT_EQ((*scores)[f], *expected) << "fold " << f;
    // Guards against both sides agreeing on a useless model, as the target is nearly linear in the
    // features.
    EXPECT_GT((*scores)[f], 0.8);
  }
  // The same at one thread: bit-identical.
  tbb::global_control single(tbb::global_control::max_allowed_parallelism, 1);
  auto again = cross_val_score(ridge, features, target, shuffled, "r2");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *scores);
}

TEST_F(CrossValScore, LowerIsBetterScorersAreNegated) {
  const ProbeEstimator perfect;
  auto exact = cross_val_score(perfect, x, y, five, "neg_mean_squared_error");
  ASSERT_TRUE(exact.ok()) << error_text(exact);
  ASSERT_EQ(exact->size(), 5u);
  for (double s : *exact) {
    EXPECT_EQ(s, 0.0);
    // Negating an error of 0.0 gives -0.0, which compares equal to 0.0, so only the sign bit shows
    // that the negation took place.
    EXPECT_TRUE(std::signbit(s));
  }
  auto off = ProbeEstimator().with_params({{"scale", ParamValue::real(2.0)}});
  ASSERT_TRUE(off.ok());
  auto worse = cross_val_score(**off, x, y, five, "neg_mean_absolute_error");
  ASSERT_TRUE(worse.ok());
  // Fold j tests rows 2j and 2j + 1, predicted twice their value: MAE 2j + 0.5.
  for (std::size_t j = 0; j < 5; ++j) EXPECT_EQ((*worse)[j], -(2.0 * static_cast<double>(j) + 0.5));
}

TEST_F(CrossValScore, StridedTargetsAreRead) {
  std::vector<double> interleaved;
  for (double v : y) {
    interleaved.push_back(v);
    // The filler sits between the real targets. Reading the data without the step of 2 would mix
    // it in and give large errors instead of zero.
    interleaved.push_back(-999.0);
  }
  auto strided = VectorView::over(interleaved, 0, 10, 2);
  ASSERT_TRUE(strided.ok());
  auto scores = cross_val_score(ProbeEstimator(), x, *strided, five, "neg_mean_squared_error");
  ASSERT_TRUE(scores.ok());
  for (double s : *scores) EXPECT_EQ(s, 0.0);
}

TEST_F(CrossValScore, RefusalsBeforeAnyFoldIsFitted) {
  const ProbeEstimator probe;
  const std::vector<double> short_y(9, 0.0);
  struct Case {
    Result<std::vector<double>, MlError> result;
    std::string text;
  };
  // Every call runs while this list is being built, before the loop compares the texts. The third
  // case is wrong in both length and scorer name and expects the length error, so lengths are
  // checked first.
  const std::vector<Case> cases{
      {cross_val_score(probe, x, y, five, "acc"), "invalid input: unknown scorer: 'acc'"},
      {cross_val_score(probe, x, y, five, "R2"), "invalid input: unknown scorer: 'R2'"},
      {cross_val_score(probe, x, short_y, five, "acc"), "dimension mismatch: expected X has 10 samples, got y has 9 samples"},
      {cross_val_score(probe, MatrixView{}, std::vector<double>{}, five, "r2"), "invalid input: X has 0 samples"},
      {cross_val_score(probe, x, y, KFold({std::nullopt, 11, false}), "r2"), "n_splits (11) > n_samples (10)"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_text(c.result), c.text);
  // No refusal may cost a fit, so the probe's counter must still be at zero after all five calls.
  EXPECT_EQ(probe.fits(), 0);
}

TEST_F(CrossValScore, LowestFailingFoldWinsAfterAllFoldsRan) {
  // Rows 2 and 6 are tested by folds 1 and 3, so those fits lack them. Fold 1
  // fails late, after fold 3 has failed.
  ProbeOptions options;
  options.fail_without = {2.0, 6.0};
  options.fail_delay = std::chrono::milliseconds(50);
  const ProbeEstimator probe(options);
  // Repeated because the folds may be scheduled differently each time, while the reported error
  // must stay that of fold 1, the lowest failing index, and not of the first fold to fail.
  for (int run = 0; run < 3; ++run) {
    EXPECT_EQ(error_text(cross_val_score(probe, x, y, five, "r2")), "invalid input: fold without 2");
  }
  // Three runs of five folds: a failing fold does not stop the others, and failed fits are counted
  // as well.
  EXPECT_EQ(probe.fits(), 15);
}

TEST_F(CrossValScore, MetricErrorsFailTheFold) {
  // accuracy refuses the NaN predictions rather than counting them wrong.
  auto nan = ProbeEstimator().with_params({{"nan", ParamValue::boolean(true)}});
  ASSERT_TRUE(nan.ok());
  EXPECT_EQ(error_text(cross_val_score(**nan, x, y, five, "accuracy")),
            "invalid input: input contains NaN — preprocess with imputation or removal");
  // r2 lets it through.
  auto r2 = cross_val_score(**nan, x, y, five, "r2");
  // The call succeeds with NaN as the score of each fold, since r2 passes NaN on where accuracy
  // refuses it.
  ASSERT_TRUE(r2.ok());
  for (double s : *r2) EXPECT_TRUE(std::isnan(s));
}

// The splitter Python's cross_val_score builds: shuffled with seed 0. No cv
// it cannot meet reaches a fit.
TEST_F(CrossValScore, ShuffledFoldRefusalsComeBeforeAnyFit) {
  const ProbeEstimator probe;
  // The largest 64-bit count must be refused as too many splits and printed in full. Converted to
  // a signed type it would become -1 and look too small instead.
  const std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
  const std::vector<std::pair<std::uint64_t, std::string>> cases{
      {0, "n_splits must be >= 2, got 0"},
      {1, "n_splits must be >= 2, got 1"},
      {11, "n_splits (11) > n_samples (10)"},
      {most, "n_splits (" + std::to_string(most) + ") > n_samples (10)"},
  };
  for (const auto& [cv, text] : cases) {
    EXPECT_EQ(error_text(cross_val_score(probe, x, y, KFold({0, cv, true}), "r2")), text) << cv;
  }
  EXPECT_EQ(probe.fits(), 0);
}

}  // namespace
}  // namespace quorvel::ml::model_selection
