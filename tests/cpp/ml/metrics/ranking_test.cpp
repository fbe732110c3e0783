/*
 * Checks the ranking metrics on small inputs whose answers can be worked out by hand, from
 * refusals through single scores to the points of the curves. Samples are ranked from the highest
 * score down, so the handling of ties decides many results: the ROC curve merges tied scores into
 * one point, while the precision-recall curve keeps one point per sample, in input order. The last
 * two tests turn to the scorer table, looking entries up by name, first one at a time and then
 * from many threads at once.
 */
#include "ml/metrics/ranking.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "metric_test_support.hpp"
#include "ml/metrics/regression.hpp"

namespace quorvel::ml::metrics {
namespace {

using testing::error_kind;
using testing::error_text;

using Values = std::vector<double>;
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(RankingMetrics, LengthsAndClassBalance) {
  using Metric = Result<double, MlError> (*)(VectorView, VectorView);
  for (Metric m : {Metric(&roc_auc_score), Metric(&average_precision_score)}) {
    EXPECT_EQ(error_text(m(Values{}, Values{})), "invalid input: input arrays are empty");
    EXPECT_EQ(error_text(m(Values{0, 1, 1}, Values{1, 2, 3, 4})),
              "dimension mismatch: expected y_true has 3 elements, got y_score has 4 elements");
    EXPECT_EQ(error_text(m(Values{0, 1, kNan}, Values{1, 2, 3})),
              "invalid input: input contains NaN \u2014 preprocess with imputation or removal");
    // Only the kind is compared for a NaN score, while a NaN label above is held to the full text.
    EXPECT_EQ(error_kind(m(Values{0, 1, 1}, Values{1, kNan, 3})), MlError::Kind::InvalidInput);
  }
  const std::string roc = "invalid input: ROC curve requires both positive and negative samples";
  EXPECT_EQ(error_text(roc_auc_score(Values{1, 1}, Values{0.2, 0.4})), roc);
  EXPECT_EQ(error_text(roc_auc_score(Values{0, 0}, Values{0.2, 0.4})), roc);
  // A label of 2 does not count as positive, so this input has one class only and is refused like
  // the two before it.
  EXPECT_EQ(error_text(roc_auc_score(Values{0, 2}, Values{0.2, 0.4})), roc);
  EXPECT_EQ(error_text(average_precision_score(Values{0, 0.5}, Values{0.2, 0.4})),
            "invalid input: precision-recall curve requires positive samples");
  EXPECT_EQ(error_text(auc(Values{0}, Values{0})), "invalid input: at least 2 points are required for AUC");
}

// One row of the table below: t and s are passed as the first and second argument of both metrics,
// and each metric has its own expected value.
struct ScoreCase {
  const char* what;
  Values t, s;
  double roc_auc;
  double average_precision;
};

TEST(RankingMetrics, Values) {
  // In the first row the ranking is 0.8, 0.4, 0.35, 0.1 with labels 1, 0, 1, 0. Three of the four
  // positive-negative pairs are in order, which gives 0.75; recall rises by 0.5 at precision 1 and
  // again at precision 2/3. In the tied row the positives come second and fourth, at precision 1/2
  // and 2/4.
  const ScoreCase cases[] = {
      {"the textbook four", {0, 0, 1, 1}, {0.1, 0.4, 0.35, 0.8}, 0.75, 0.5 * 1 + 0.5 * (2.0 / 3)},
      {"all scores equal, ties in input order", {0, 1, 0, 1}, {3, 3, 3, 3}, 0.5, 0.5 * 0.5 + 0.5 * 0.5},
      {"perfect ranking", {1, 1, 0}, {0.9, 0.8, 0.1}, 1.0, 1.0},
      {"infinite scores", {0, 1, 1}, {-kInf, kInf, 5}, 1.0, 1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_DOUBLE_EQ(*roc_auc_score(c.t, c.s), c.roc_auc);
    EXPECT_DOUBLE_EQ(*average_precision_score(c.t, c.s), c.average_precision);
  }
  EXPECT_NEAR(*average_precision_score(Values{1, 0, 1}, Values{0.9, 0.8, 0.7}), 0.8333333333333334, 1e-15);
  EXPECT_DOUBLE_EQ(*average_precision_score(Values{1, 1, 0}, Values{0.9, 0.8, 0.1}), 1.0);
  // Ties are not merged: the order of tied samples decides.
  EXPECT_DOUBLE_EQ(*average_precision_score(Values{1, 0}, Values{0.5, 0.5}), 1.0);
  // With the negative first, recall rises only at the second sample, where precision is 1/2.
  EXPECT_DOUBLE_EQ(*average_precision_score(Values{0, 1}, Values{0.5, 0.5}), 0.5);
}

TEST(RocCurve, PointsAndThresholds) {
  // Four equal scores collapse into a single point after the starting one, whose threshold is
  // infinity and whose rates are both 0.
  auto flat = roc_curve(Values{0, 1, 0, 1}, Values{3, 3, 3, 3}, 1.0);
  ASSERT_TRUE(flat.ok());
  EXPECT_EQ(flat->fpr, (Values{0, 1}));
  EXPECT_EQ(flat->tpr, (Values{0, 1}));
  EXPECT_EQ(flat->thresholds, (Values{kInf, 3}));

  // Scores within 1e-15 of their predecessor form one point.
  auto c = roc_curve(Values{0, 0, 1, 1}, Values{0.1, 0.4, 0.35, 0.8}, 1.0);
  ASSERT_TRUE(c.ok());
  // Going down the scores, 0.8 and 0.35 are positives and each lifts tpr by 0.5, while 0.4 and 0.1
  // are negatives and each lifts fpr by 0.5.
  EXPECT_EQ(c->thresholds, (Values{kInf, 0.8, 0.4, 0.35, 0.1}));
  EXPECT_EQ(c->fpr, (Values{0, 0, 0.5, 0.5, 1}));
  EXPECT_EQ(c->tpr, (Values{0, 0.5, 0.5, 1, 1}));
  // The second score rounds to the next double above 0.5, so the two differ and are still merged:
  // one starting point and one real point.
  auto near = roc_curve(Values{1, 0}, Values{0.5, 0.5 + 1e-16}, 1.0);
  EXPECT_EQ(near->fpr.size(), 2u);
  // A positive is within 1e-10 of pos_label.
  auto two = roc_curve(Values{0, 2, 2 + 1e-11}, Values{1, 2, 3}, 2.0);
  ASSERT_TRUE(two.ok());
  EXPECT_EQ(two->tpr.back(), 1.0);
}

TEST(PrecisionRecallCurve, OnePointPerSample) {
  auto c = precision_recall_curve(Values{1, 0, 1}, Values{0.7, 0.8, 0.9});
  ASSERT_TRUE(c.ok());
  // There is one threshold per sample, but recall and precision hold one entry more, because they
  // begin with the point at recall 0 and precision 1.
  EXPECT_EQ(c->thresholds, (Values{0.9, 0.8, 0.7}));
  EXPECT_EQ(c->recall, (Values{0, 0.5, 0.5, 1}));
  EXPECT_EQ(c->precision, (Values{1, 1, 0.5, 2.0 / 3}));
}

TEST(RankingMetrics, StableOrderOnLongInputsWithTies) {
  // Past the insertion-sort size the merge path must keep tied samples in
  // input order: 40 samples, scores in 4 tied groups.
  Values t, s;
  for (int i = 0; i < 40; ++i) {
    // The periods 3 and 4 share no factor, so positives and negatives are mixed within every tied
    // group. Group 3 starts with samples 3, 7, 11 and 15, labelled 1, 0, 0, 1, and its precision
    // must run 1, 1/2, 1/3, 2/4. Another order within the group would change these values.
    t.push_back(i % 3 == 0 ? 1.0 : 0.0);
    s.push_back(static_cast<double>(i % 4));
  }
  auto c = precision_recall_curve(t, s);
  ASSERT_TRUE(c.ok());
  std::size_t k = 1;
  for (int group = 3; group >= 0; --group) {
    for (int i = 0; i < 40; ++i) {
      if (i % 4 != group) continue;
      ASSERT_EQ(c->thresholds[k - 1], group);
      ++k;
    }
  }
  // The precision at each step reflects the samples of a group in index order.
  double tp = 0, n = 0;
  // Index 0 is the curve's starting point and belongs to no sample, so the comparison starts at 1.
  std::size_t at = 1;
  for (int group = 3; group >= 0; --group) {
    for (int i = 0; i < 40; ++i) {
      if (i % 4 != group) continue;
      tp += t[i];
      n += 1;
      ASSERT_DOUBLE_EQ(c->precision[at++], tp / n) << i;
    }
  }
}

TEST(Scorers, TableAndLookups) {
  EXPECT_EQ(scorer_names(), (std::vector<std::string_view>{
                                "accuracy", "precision", "recall", "f1", "roc_auc", "average_precision", "r2",
                                "neg_mean_squared_error", "neg_mean_absolute_error", "neg_root_mean_squared_error",
                                "neg_log_loss", "explained_variance"}));
  auto mse = get_scorer("neg_mean_squared_error");
  ASSERT_TRUE(mse.ok());
  // The stored metric returns the plain error, (1 + 4) / 2 = 2.5, without a sign change. The flag
  // is what tells a caller that lower values are better.
  EXPECT_FALSE(mse->greater_is_better);
  EXPECT_FALSE(mse->needs_scores);
  EXPECT_DOUBLE_EQ(*mse->score(Values{1, 2}, Values{2, 4}), 2.5);
  EXPECT_EQ(mse->name, "neg_mean_squared_error");
  EXPECT_TRUE(get_scorer("neg_log_loss")->needs_scores);
  EXPECT_TRUE(get_scorer("roc_auc")->greater_is_better);
  // Lookup needs the exact name: a short form is refused, and so is a known name in the wrong
  // case.
  EXPECT_EQ(error_text(get_scorer("mse")), "invalid input: unknown scorer: 'mse'");
  EXPECT_EQ(error_text(get_scorer("R2")), "invalid input: unknown scorer: 'R2'");
  // The binary scorers check lengths now.
  EXPECT_EQ(error_kind(get_scorer("precision")->score(Values{1, 0}, Values{1})), MlError::Kind::DimensionMismatch);
}

TEST(Scorers, ConcurrentFirstLookupsAllSucceed) {
  constexpr int kThreads = 64;
  std::atomic<int> ready{0};
  std::atomic<int> found{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // The index is captured by value because the loop goes on changing it while the threads run.
    // The counters are captured by reference, which holds because every thread is joined before
    // they go out of scope.
    threads.emplace_back([&, i] {
      // Each thread reports in and then spins until all 64 have done so, which makes the lookups
      // overlap instead of running one after another as the threads start.
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      const auto names = std::vector<const char*>{"r2", "f1", "roc_auc", "neg_log_loss"};
      auto s = get_scorer(names[static_cast<std::size_t>(i) % names.size()]);
      // Failures are only counted here, and the main thread compares the total after the joins.
      if (s.ok() && s->metric != nullptr) found.fetch_add(1);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(found.load(), kThreads);
}

}  // namespace
}  // namespace quorvel::ml::metrics
