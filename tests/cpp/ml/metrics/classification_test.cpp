/*
 * Checks the classification metrics through tables of cases that share one function type. Metrics
 * with further arguments are wrapped so that the same loops can call them all. Two tests send
 * every metric through the length and NaN rules, and another compares single values worked out by
 * hand. The remaining tests cover what the metrics count with: the label set, the confusion matrix
 * with its size limit, the per-class counts and the sample weights of kappa.
 */
#include "ml/metrics/classification.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "metric_test_support.hpp"
namespace quorvel::ml::metrics {
namespace {

using testing::error_kind;
using testing::error_text;

using Values = std::vector<double>;
using Metric = Result<double, MlError> (*)(VectorView, VectorView);
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
const std::string kNanText = "invalid input: input contains NaN \u2014 preprocess with imputation or removal";

// Fixes the averaging mode so that the call fits the two-argument pointer type used in the tables.
Result<double, MlError> jaccard_binary(VectorView t, VectorView p) { return jaccard_score(t, p, Average::Binary); }
Result<double, MlError> jaccard_micro(VectorView t, VectorView p) { return jaccard_score(t, p, Average::Micro); }
Result<double, MlError> jaccard_macro(VectorView t, VectorView p) { return jaccard_score(t, p, Average::Macro); }
Result<double, MlError> jaccard_weighted(VectorView t, VectorView p) { return jaccard_score(t, p, Average::Weighted); }
Result<double, MlError> balanced(VectorView t, VectorView p) { return balanced_accuracy_score(t, p, false); }
Result<double, MlError> balanced_adjusted(VectorView t, VectorView p) { return balanced_accuracy_score(t, p, true); }
// A function pointer does not carry default arguments, so even the plain unweighted call needs a
// function of its own.
Result<double, MlError> kappa(VectorView t, VectorView p) { return cohen_kappa_score(t, p); }

struct Named {
  const char* name;
  Metric fn;
  bool refuses_nan;
};
// The length test picks out precision, recall and f1 by these exact names, so renaming one of them
// changes which answer it expects on empty input.
const Named kAll[] = {
    {"accuracy", &accuracy_score, true},
    {"zero_one", &zero_one_loss, true},
    {"hamming", &hamming_loss, true},
    {"precision", &precision_score, true},
    {"recall", &recall_score, true},
    {"f1", &f1_score, true},
    {"jaccard binary", &jaccard_binary, true},
    {"jaccard micro", &jaccard_micro, true},
    {"jaccard macro", &jaccard_macro, true},
    {"jaccard weighted", &jaccard_weighted, true},
    {"balanced accuracy", &balanced, true},
    {"balanced accuracy adjusted", &balanced_adjusted, true},
    {"kappa", &kappa, true},
    {"matthews", &matthews_corrcoef, true},
    {"hinge", &hinge_loss, true},
    {"log loss", &log_loss, false},
    {"brier", &brier_score_loss, false},
};

TEST(ClassificationMetrics, LengthsAreCheckedFirst) {
  for (const auto& m : kAll) {
    SCOPED_TRACE(m.name);
    const std::string name = m.name;
    const bool binary = name == "precision" || name == "recall" || name == "f1";
    auto empty = m.fn(Values{}, Values{});
    // These three answer 0.0 for two empty inputs, while the others refuse them.
    if (binary) {
      ASSERT_TRUE(empty.ok());
      EXPECT_EQ(*empty, 0.0);
    } else {
      EXPECT_EQ(error_text(empty), "invalid input: y_true is empty");
    }
    EXPECT_EQ(error_text(m.fn(Values{1, 0}, Values{1})),
              "dimension mismatch: expected y_true has 2 elements, got y_pred has 1 elements");
    // Here y_true is empty and the lengths differ as well. The mismatch has to win, so the lengths
    // must be compared before the emptiness check.
    EXPECT_EQ(error_kind(m.fn(Values{}, Values{1})), MlError::Kind::DimensionMismatch);
  }
  EXPECT_EQ(error_text(confusion_matrix(Values{}, Values{})), "invalid input: y_true is empty");
}

// Puts the NaN on each side in turn, because checking only one input would let the other through.
// Log loss and Brier score take probabilities and pass the NaN on into their result.
TEST(ClassificationMetrics, NanIsRefusedByTheLabelMetricsOnly) {
  const Values with_nan{1, kNan, 0}, plain{1, 1, 0};
  for (const auto& m : kAll) {
    SCOPED_TRACE(m.name);
    auto a = m.fn(with_nan, plain);
    auto b = m.fn(plain, with_nan);
    if (m.refuses_nan) {
      ASSERT_FALSE(a.ok());
      EXPECT_EQ(error_text(a), kNanText);
      EXPECT_EQ(error_text(b), kNanText);
    } else {
      ASSERT_TRUE(a.ok() && b.ok());
      EXPECT_TRUE(std::isnan(*a));
      EXPECT_TRUE(std::isnan(*b));
    }
  }
  EXPECT_EQ(error_text(confusion_matrix(with_nan, plain)), kNanText);
}

struct ValueCase {
  const char* what;
  Metric fn;
  Values t, p;
  double expected;
};

TEST(ClassificationMetrics, Values) {
  // The clip keeps a probability of 0 from giving an infinite loss; the largest single term is
  // about 34.54.
  const double kLogClip = -std::log(1e-15);
  // For kappa, 3 of 4 pairs agree, 0.75, and chance agreement is (2 * 1 + 2 * 3) / 16 = 0.5, so
  // the score is (0.75 - 0.5) / 0.5 = 0.5. In the prediction-only case the mean recall is 0.5;
  // labels 0 and 5 make chance 1/2, and the adjusted score falls to 0. For hinge, a true 0 counts
  // as -1: the margins 2 and 0.5 lose 0 and 0.5, a mean of 0.25. Micro Jaccard has 2 hits, 1 false
  // positive and 1 false negative, hence 2/4.
  const ValueCase cases[] = {
      {"accuracy within 1e-10", &accuracy_score, {1.0, 1.0}, {1.0 + 5e-11, 1.0 + 1e-9}, 0.5},
      {"zero-one loss", &zero_one_loss, {0, 1, 1, 0}, {0, 1, 0, 0}, 0.25},
      {"hamming loss", &hamming_loss, {0, 1, 2}, {0, 2, 1}, 2.0 / 3},
      {"hamming with inf - inf counts neither way", &hamming_loss, {kInf, 1}, {kInf, 2}, 0.5},
      {"0.5 is negative: precision", &precision_score, {0.5}, {0.5}, 0.0},
      {"0.5 is negative: jaccard", &jaccard_binary, {0.5}, {0.5}, 0.0},
      {"precision", &precision_score, {1, 0, 1, 0}, {1, 1, 0, 0}, 0.5},
      {"no predicted positive", &precision_score, {1, 1}, {0, 0}, 0.0},
      {"recall", &recall_score, {1, 1, 1, 0}, {1, 0, 0, 1}, 1.0 / 3},
      {"f1", &f1_score, {1, 1, 1, 0}, {1, 0, 0, 1}, 2 * 0.5 * (1.0 / 3) / (0.5 + 1.0 / 3)},
      {"f1 with P = R = 0", &f1_score, {1, 0}, {0, 1}, 0.0},
      {"balanced accuracy", &balanced, {0, 0, 1, 1}, {0, 1, 1, 1}, 0.75},
      {"balanced accuracy adjusted", &balanced_adjusted, {0, 0, 1, 1}, {0, 1, 1, 1}, 0.5},
      {"adjusted with one label is plain", &balanced_adjusted, {3, 3}, {3, 3}, 1.0},
      {"adjusted counts prediction-only labels", &balanced_adjusted, {0, 0}, {0, 5}, 0.0},
      {"kappa of a constant with itself", &kappa, {1, 1, 1}, {1, 1, 1}, 1.0},
      {"kappa", &kappa, {0, 0, 1, 1}, {0, 1, 1, 1}, 0.5},
      {"matthews inverted", &matthews_corrcoef, {0, 1, 0, 1}, {1, 0, 1, 0}, -1.0},
      {"matthews constant prediction", &matthews_corrcoef, {0, 1, 1}, {1, 1, 1}, 0.0},
      {"matthews perfect three-class", &matthews_corrcoef, {0, 1, 2, 2}, {0, 1, 2, 2}, 1.0},
      {"jaccard micro", &jaccard_micro, {0, 1, 2}, {0, 2, 2}, 2.0 / 4},
      {"jaccard macro counts a prediction-only label", &jaccard_macro, {0, 0}, {0, 7}, (0.5 + 0.0) / 2},
      {"jaccard weighted", &jaccard_weighted, {0, 0, 1}, {0, 1, 1}, (2 * 0.5 + 1 * 0.5) / 3},
      {"log loss clips probability 0", &log_loss, {1}, {0.0}, kLogClip},
      {"log loss uses the truth as a weight", &log_loss, {0.25}, {0.5}, -std::log(0.5)},
      {"brier", &brier_score_loss, {1, 0}, {0.75, 0.5}, (0.0625 + 0.25) / 2},
      {"hinge", &hinge_loss, {0, 1}, {-2, 0.5}, 0.25},
      {"hinge keeps -1 and +1", &hinge_loss, {-1, 1}, {0.5, 3}, 0.75},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = c.fn(c.t, c.p);
    // A failed assertion ends the whole test, so the cases after it do not run; a wrong value
    // below only records a failure.
    ASSERT_TRUE(r.ok()) << error_text(r);
    EXPECT_DOUBLE_EQ(*r, c.expected);
  }
}

TEST(ConfusionMatrix, LabelSetOrGivenLabels) {
  const Values t{2, 0, 2}, p{0, 0, 2};
  EXPECT_EQ(label_set(t, p), (Values{0, 2}));
  auto m = confusion_matrix(t, p);
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->size, 2u);
  // Stored row by row, with the true label choosing the row. The pair of true 2 and predicted 0
  // lands in row 1, column 0, which is the third entry.
  EXPECT_EQ(m->counts, (std::vector<std::int64_t>{1, 0, 1, 1}));

  // Given labels: their order, the later place of a repeated one, pairs
  // with a label outside skipped; no labels, an empty matrix.
  const Values given{2, 5, 2};
  // The repeated 2 resolves to index 2. Both pairs that contain a 0 are skipped, since 0 is not
  // among the given labels, and only the pair (2, 2) is counted, at (2, 2).
  auto g = confusion_matrix(t, p, std::span<const double>(given));
  ASSERT_TRUE(g.ok());
  EXPECT_EQ(g->size, 3u);
  EXPECT_EQ(g->at(2, 2), 1);
  EXPECT_EQ(g->at(0, 0), 0);
  std::int64_t total = 0;
  for (auto v : g->counts) total += v;
  EXPECT_EQ(total, 1);
  // An empty list of labels is not the same as leaving the argument out: it yields a 0 x 0 matrix
  // and does not fall back to the label set.
  auto none = confusion_matrix(t, p, std::span<const double>());
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none->size, 0u);
  EXPECT_TRUE(none->counts.empty());
  // 0.0 and -0.0 are one label.
  EXPECT_EQ(label_set(Values{-0.0, 1}, Values{0.0}).size(), 2u);
}

TEST(ConfusionMatrix, ALabelSetTooLargeForItsMatrixIsRefused) {
  // 50,000 distinct true values and the predicted 0.0: a 50,001 x 50,001
  // matrix passes the dense limit.
  Values t(50'000), p(50'000, 0.0);
  // The added 0.5 keeps every true value apart from the predicted 0.0, which makes 50,001 labels
  // and about 2.5 billion cells.
  for (std::size_t i = 0; i < t.size(); ++i) t[i] = static_cast<double>(i) + 0.5;
  const std::string text = "invalid input: 50001 x 50001 result is too large to allocate";
  EXPECT_EQ(error_text(confusion_matrix(t, p)), text);
  EXPECT_EQ(error_text(matthews_corrcoef(t, p)), text);
  EXPECT_EQ(error_text(cohen_kappa_score(t, p)), text);
  // Label metrics without a matrix still answer.
  EXPECT_DOUBLE_EQ(*balanced_accuracy_score(t, p, false), 0.0);
}

TEST(ClassCounts, EachPairCountsByWhereItsLabelsAre) {
  const Values labels{0, 1};
  // The pair (0, 1) is a miss for 0 and a false positive for 1. In (1, 9) only the true label is
  // known, so it adds support and a miss to 1; in (9, 1) only the prediction is, so it adds a
  // false positive. Support therefore equals tp + fn for each class.
  const auto c = class_counts(Values{0, 0, 1, 9, 1}, Values{0, 1, 9, 1, 1}, labels);
  EXPECT_EQ(c.support, (std::vector<std::uint64_t>{2, 2}));
  EXPECT_EQ(c.tp, (std::vector<std::uint64_t>{1, 1}));
  EXPECT_EQ(c.fn, (std::vector<std::uint64_t>{1, 1}));
  EXPECT_EQ(c.fp, (std::vector<std::uint64_t>{0, 2}));
}

TEST(CohenKappa, SampleWeights) {
  const Values t{0, 0, 1, 1}, p{0, 1, 1, 1};
  // Weights that drop the disagreeing pair give perfect agreement.
  EXPECT_DOUBLE_EQ(*cohen_kappa_score(t, p, VectorView(Values{1, 0, 1, 1})), 1.0);
  // Longer weights: the extra entries are ignored.
  EXPECT_DOUBLE_EQ(*cohen_kappa_score(t, p, VectorView(Values{1, 1, 1, 1, 100})), 0.5);
  // Too few weights are refused although too many are accepted, because every pair needs one.
  auto shorter = cohen_kappa_score(t, p, VectorView(Values{1, 1}));
  ASSERT_FALSE(shorter.ok());
  EXPECT_EQ(error_text(shorter),
            "dimension mismatch: expected y_true has 4 elements, got sample_weight has 2 elements");
  // With a total weight of zero the agreement rates would be 0 / 0; the expected answer is 0.0 and
  // not NaN or an error.
  EXPECT_EQ(*cohen_kappa_score(t, p, VectorView(Values{0, 0, 0, 0})), 0.0);
}

}  // namespace
}  // namespace quorvel::ml::metrics
