/*
 * Pins the row indices that the k-fold, stratified, group and time-series splitters hand out, and
 * the rows that a train/test split puts on each side. Most tests call a split function and compare
 * whole folds, written as train list and then test list, so the order inside a list counts as well
 * as its members. Where the train side adds nothing, a helper keeps just the test lists. Shuffled
 * results are written out for fixed seeds, so a change in the generator or in how it is drawn from
 * shows up here.
 */
#include "ml/model_selection/splitters.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "model_selection_test_support.hpp"
#include "support/ml/matrices.hpp"

namespace quorvel::ml::model_selection {
namespace {

using testing::error_text;
using testing::span_of;
using Indices = std::vector<std::size_t>;

// Fold order and index order are kept, so a comparison also catches rows that are right but in
// another order.
std::vector<Indices> tests_of(const Folds& folds) {
  std::vector<Indices> out;
  for (const Fold& f : folds) out.push_back(f.test);
  return out;
}

// 10 rows in 3 folds leave a remainder of 1, which goes to the first fold: sizes 4, 3 and 3.
TEST(KFold, UnshuffledFoldsAreContiguousBlocksLargerFirst) {
  auto folds = kfold_split({std::nullopt, 3, false}, 10);
  ASSERT_TRUE(folds.ok());
  ASSERT_EQ(folds->size(), 3u);
  EXPECT_EQ((*folds)[0], (Fold{span_of(4, 10), span_of(0, 4)}));
  // Training rows for the middle fold are what lies on both sides of its block: 0 to 3, then 7 to
  // 9, since span_of leaves out its end.
  Indices middle_train = span_of(0, 4);
  for (std::size_t i = 7; i < 10; ++i) middle_train.push_back(i);
  EXPECT_EQ((*folds)[1], (Fold{middle_train, span_of(4, 7)}));
  EXPECT_EQ((*folds)[2], (Fold{span_of(0, 7), span_of(7, 10)}));

  // n = k: one sample per test list.
  auto singles = kfold_split({std::nullopt, 4, false}, 4);
  ASSERT_TRUE(singles.ok());
  EXPECT_EQ(tests_of(*singles), (std::vector<Indices>{{0}, {1}, {2}, {3}}));
}

TEST(KFold, ShuffledWithASeedIsReproducibleAndSeedIgnoredUnshuffled) {
  // The fields are seed, fold count and shuffle flag. Zero is a real seed here, unlike nullopt.
  const KFoldConfig config{0, 5, true};
  auto first = kfold_split(config, 12);
  ASSERT_TRUE(first.ok());
  // 12 rows in 5 folds give sizes 3, 3, 2, 2, 2. The lists read in a row are the whole
  // permutation, and no block is sorted afterwards.
  EXPECT_EQ(tests_of(*first), (std::vector<Indices>{{3, 10, 9}, {2, 7, 1}, {0, 4}, {6, 5}, {11, 8}}));
  // Train keeps the shuffled sequence around the test block.
  EXPECT_EQ((*first)[1].train, (Indices{3, 10, 9, 0, 4, 6, 5, 11, 8}));
  auto again = kfold_split(config, 12);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*first, *again);

  // A seed without shuffling must have no effect, so these two configs have to agree.
  auto seeded = kfold_split({99, 3, false}, 10);
  auto plain = kfold_split({std::nullopt, 3, false}, 10);
  ASSERT_TRUE(seeded.ok() && plain.ok());
  EXPECT_EQ(*seeded, *plain);
}

TEST(KFold, RefusalsAreBareMessages) {
  struct Case {
    std::uint64_t k;
    std::size_t n;
    std::string text;
  };
  // The fold count is checked against 2 before it is compared with the rows. Zero rows need no
  // check of their own, since 2 > 0 already refuses them.
  for (const Case& c : {Case{1, 10, "n_splits must be >= 2, got 1"}, Case{0, 10, "n_splits must be >= 2, got 0"},
                        Case{11, 10, "n_splits (11) > n_samples (10)"}, Case{2, 0, "n_splits (2) > n_samples (0)"}}) {
    auto r = kfold_split({std::nullopt, c.k, false}, c.n);
    ASSERT_FALSE(r.ok()) << c.text;
    // The Message kind prints its text alone, with no prefix such as "invalid input".
    EXPECT_EQ(r.error().kind(), MlError::Kind::Message);
    EXPECT_EQ(r.error().to_string(), c.text);
  }
  // Through the splitter interface, too.
  const KFold splitter({std::nullopt, 1, false});
  EXPECT_EQ(splitter.n_splits(), 1u);
  EXPECT_EQ(error_text(splitter.split(10, {})), "n_splits must be >= 2, got 1");
}

TEST(StratifiedKFold, KeepsClassesTogetherInProportion) {
  const std::vector<double> y{0, 0, 0, 1, 1, 1};
  auto folds = stratified_kfold_split({std::nullopt, 3, false}, y);
  ASSERT_TRUE(folds.ok());
  ASSERT_EQ(folds->size(), 3u);
  // Fold j takes the j-th row of each class. Fold 1 tests rows 1 and 4 and trains on 0, 2, 3 and
  // 5, in ascending order.
  for (std::size_t j = 0; j < 3; ++j) {
    EXPECT_EQ((*folds)[j].test, (Indices{j, 3 + j}));
    Indices train;
    for (std::size_t i = 0; i < 6; ++i) {
      if (i != j && i != 3 + j) train.push_back(i);
    }
    EXPECT_EQ((*folds)[j].train, train);
  }
}

TEST(StratifiedKFold, LabelsTruncateTowardZeroIntoClasses) {
  // 0.4 and -0.7 are both class 0, so two classes of two; NaN joins class 0
  // and an infinity saturates rather than misbehaving.
  const std::vector<double> y{0.4, 1.9, -0.7, 1.0};
  auto folds = stratified_kfold_split({std::nullopt, 2, false}, y);
  ASSERT_TRUE(folds.ok());
  // The labels become 0, 1, 0, 1, so class 0 owns rows 0 and 2 and class 1 owns rows 1 and 3. Fold
  // 0 takes the first row of each.
  EXPECT_EQ(tests_of(*folds), (std::vector<Indices>{{0, 1}, {2, 3}}));

  const std::vector<double> odd{std::nan(""), 0.0, std::numeric_limits<double>::infinity(),
                                std::numeric_limits<double>::infinity()};
  auto saturated = stratified_kfold_split({std::nullopt, 2, false}, odd);
  ASSERT_TRUE(saturated.ok());
  // NaN and 0.0 form one class in rows 0 and 1, the two infinities another in rows 2 and 3. Had
  // the infinities landed in different classes, a class of one would have been refused.
  EXPECT_EQ(tests_of(*saturated), (std::vector<Indices>{{0, 2}, {1, 3}}));
}

TEST(StratifiedKFold, ShuffledIsReproducibleAndStaysStratified) {
  std::vector<double> y;
  // Ten rows in each of three classes over five folds means two of each class in a test list, six
  // in all, with 24 left to train.
  for (int i = 0; i < 30; ++i) y.push_back(i % 3);
  const StratifiedKFoldConfig config{7, 5, true};
  auto a = stratified_kfold_split(config, y);
  auto b = stratified_kfold_split(config, y);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(*a, *b);
  auto plain = stratified_kfold_split({std::nullopt, 5, false}, y);
  ASSERT_TRUE(plain.ok());
  // Without this check a shuffle flag that did nothing would pass the rest of the test.
  EXPECT_NE(*a, *plain);
  Indices seen;
  for (const Fold& f : *a) {
    ASSERT_EQ(f.test.size(), 6u);
    int per_class[3] = {0, 0, 0};
    for (std::size_t i : f.test) ++per_class[static_cast<int>(y[i])];
    EXPECT_EQ(per_class[0], 2);
    EXPECT_EQ(per_class[1], 2);
    EXPECT_EQ(per_class[2], 2);
    EXPECT_EQ(f.train.size(), 24u);
    seen.insert(seen.end(), f.test.begin(), f.test.end());
  }
  // Shuffled test lists are unordered, so they are sorted first. Equality with 0 to 29 then shows
  // that each row is tested exactly once.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, span_of(0, 30));
}

TEST(StratifiedKFold, RefusalsAndEmptyLabels) {
  // The small class is the last label here and the first one in the next case, so the minimum has
  // to be taken over both classes.
  EXPECT_EQ(error_text(stratified_kfold_split({std::nullopt, 2, false}, std::vector<double>{0, 0, 1})),
            "n_splits (2) > smallest class size (1)");
  EXPECT_EQ(error_text(stratified_kfold_split({std::nullopt, 2, false}, std::vector<double>{0, 1, 1})),
            "n_splits (2) > smallest class size (1)");
  EXPECT_EQ(error_text(stratified_kfold_split({std::nullopt, 1, false}, std::vector<double>{0, 1})),
            "n_splits must be >= 2, got 1");
  // With no labels there is no smallest class to compare against, so the call answers with three
  // empty folds, where plain k-fold refuses zero rows.
  auto empty = stratified_kfold_split({std::nullopt, 3, false}, std::vector<double>{});
  ASSERT_TRUE(empty.ok());
  ASSERT_EQ(empty->size(), 3u);
  for (const Fold& f : *empty) EXPECT_EQ(f, Fold{});
}

TEST(GroupKFold, LargestGroupsGoToTheLightestFold) {
  const std::vector<std::int64_t> groups{1, 1, 2, 2, 3, 3};
  auto folds = group_kfold_split(2, 6, groups);
  ASSERT_TRUE(folds.ok());
  ASSERT_EQ(folds->size(), 2u);
  // The groups tie at two rows each, so they go in id order: 1 to fold 0, 2 to fold 1, and 3 to
  // fold 0 because equal loads favour the lower fold.
  EXPECT_EQ((*folds)[0], (Fold{{2, 3}, {0, 1, 4, 5}}));
  EXPECT_EQ((*folds)[1], (Fold{{0, 1, 4, 5}, {2, 3}}));

  // Group 9 (three samples) is placed first, then 4 and 5 in id order.
  const std::vector<std::int64_t> sized{5, 9, 4, 9, 9};
  auto by_size = group_kfold_split(2, 5, sized);
  ASSERT_TRUE(by_size.ok());
  // Fold 0 holds three rows after group 9, so groups 4 and 5 both go to fold 1. Its test list is
  // in row order, 0 then 2, not in order of placement.
  EXPECT_EQ(tests_of(*by_size), (std::vector<Indices>{{1, 3, 4}, {0, 2}}));
}

TEST(GroupKFold, Refusals) {
  struct Case {
    std::uint64_t k;
    std::size_t n;
    std::vector<std::int64_t> groups;
    std::string text;
  };
  // The last case has four rows, enough for three folds, but two distinct groups: the limit is the
  // number of groups, as a group is not split.
  const std::vector<Case> cases{
      {5, 6, {1, 2, 3, 4, 5}, "n_samples != groups.len(): 6 != 5"},
      {1, 2, {1, 2}, "n_splits must be >= 2, got 1"},
      {3, 4, {1, 1, 2, 2}, "n_splits (3) > n_unique_groups (2)"},
  };
  for (const Case& c : cases) {
    auto r = group_kfold_split(c.k, c.n, c.groups);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().kind(), MlError::Kind::Message);
    EXPECT_EQ(r.error().to_string(), c.text);
  }
}

TEST(TimeSeriesSplit, WindowsGapsAndCaps) {
  struct Case {
    TimeSeriesSplitConfig config;
    std::size_t n;
    Folds folds;
  };
  // The fields are training cap, test size, split count and gap. An unset test size is n / (splits
  // + 1), so 10 / 4 = 2, and windows are laid back from the end, first at 10 - 3 * 2 = 4. With
  // test size 4 the starts would be -2, 2 and 6, and the first is dropped, so fewer folds than
  // splits can come back.
  const std::vector<Case> cases{
      {{std::nullopt, std::nullopt, 3, 0},
       10,
       {{span_of(0, 4), {4, 5}}, {span_of(0, 6), {6, 7}}, {span_of(0, 8), {8, 9}}}},
      {{std::nullopt, std::nullopt, 3, 5}, 10, {{span_of(0, 4), {4, 5}}, {{0}, {6, 7}}, {{0, 1, 2}, {8, 9}}}},
      {{std::nullopt, 4, 3, 0}, 10, {{{0, 1}, span_of(2, 6)}, {span_of(0, 6), span_of(6, 10)}}},
      {{3, std::nullopt, 3, 0}, 10, {{{1, 2, 3}, {4, 5}}, {{3, 4, 5}, {6, 7}}, {{5, 6, 7}, {8, 9}}}},
      // A single split is allowed; a window that leaves no training row is skipped.
      {{std::nullopt, std::nullopt, 1, 0}, 10, {{span_of(0, 5), span_of(5, 10)}}},
      {{std::nullopt, 5, 2, 0}, 10, {{span_of(0, 5), span_of(5, 10)}}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto folds = time_series_split(cases[i].config, cases[i].n);
    ASSERT_TRUE(folds.ok()) << i;
    EXPECT_EQ(*folds, cases[i].folds) << "case " << i;
  }
}

TEST(TimeSeriesSplit, HugeSplitCountsAnswerAtOnce) {
  // Only windows that fit are visited, so this does not walk 2^40 splits.
  auto folds = time_series_split({std::nullopt, 2, std::uint64_t{1} << 40, 0}, 10);
  ASSERT_TRUE(folds.ok());
  // Test windows start at 8, 6, 4 and 2. A window starting at 0 would have nothing before it to
  // train on.
  ASSERT_EQ(folds->size(), 4u);
  EXPECT_EQ(folds->front(), (Fold{{0, 1}, {2, 3}}));
  EXPECT_EQ(folds->back(), (Fold{span_of(0, 8), {8, 9}}));
  // The largest count with a test size of 3 on 10 rows: three windows, no
  // wrapped window sneaking in.
  auto widest = time_series_split({std::nullopt, 3, std::numeric_limits<std::uint64_t>::max(), 0}, 10);
  ASSERT_TRUE(widest.ok());
  // Starts are 7, 4 and 1; the next would be -2. The count times 3 does not fit in 64 bits, so a
  // start computed from that product could look valid.
  EXPECT_EQ(tests_of(*widest), (std::vector<Indices>{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}));
}

TEST(TimeSeriesSplit, Refusals) {
  // One split is the minimum here, where the k-fold splitters ask for two.
  EXPECT_EQ(error_text(time_series_split({std::nullopt, std::nullopt, 0, 0}, 10)), "n_splits must be >= 1, got 0");
  // 10 / (10 + 1) is 0 in whole numbers, so the derived test size meets the same refusal as an
  // explicit zero.
  EXPECT_EQ(error_text(time_series_split({std::nullopt, std::nullopt, 10, 0}, 10)), "test_size must be >= 1");
  EXPECT_EQ(error_text(time_series_split({std::nullopt, 0, 2, 0}, 10)), "test_size must be >= 1");
  // Adding one to the largest count would wrap to 0 and make the division invalid; the answer must
  // still be this refusal.
  EXPECT_EQ(error_text(time_series_split({std::nullopt, std::nullopt, std::numeric_limits<std::uint64_t>::max(), 0}, 10)),
            "test_size must be >= 1");
}

// Row i holds i and 100 + i and its target is 1000 + i, so a value shows which row it came from
// and whether x and y stayed paired.
class TrainTestSplitTest : public ::testing::Test {
 protected:
  TrainTestSplitTest() : x(10, 2) {
    for (std::size_t i = 0; i < 10; ++i) {
      x(i, 0) = static_cast<double>(i);
      x(i, 1) = 100.0 + static_cast<double>(i);
      y.push_back(1000.0 + static_cast<double>(i));
    }
  }
  static std::vector<double> column0(const Matrix& m) {
    std::vector<double> out;
    for (std::size_t i = 0; i < m.rows(); ++i) out.push_back(m(i, 0));
    return out;
  }
  Matrix x;
  std::vector<double> y;
};

TEST_F(TrainTestSplitTest, ShuffledAndOrderedSplits) {
  auto shuffled = train_test_split(x, y, 0.25, true, 42);
  ASSERT_TRUE(shuffled.ok());
  // A quarter of 10 rows is 2.5, which becomes 3 test rows and leaves 7 for training.
  EXPECT_EQ(column0(shuffled->x_test), (std::vector<double>{1, 6, 2}));
  EXPECT_EQ(shuffled->y_test, (std::vector<double>{1001, 1006, 1002}));
  EXPECT_EQ(shuffled->x_test(0, 1), 101.0);
  EXPECT_EQ(shuffled->x_train.rows(), 7u);
  EXPECT_EQ(shuffled->y_train.size(), 7u);
  // The training order is left open; what matters is that each target still belongs to its row.
  for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(shuffled->y_train[i], 1000.0 + shuffled->x_train(i, 0));

  auto ordered = train_test_split(x, y, 0.25, false, 42);
  ASSERT_TRUE(ordered.ok());
  // Without shuffling the test part is the tail of the rows, and the seed changes nothing.
  EXPECT_EQ(column0(ordered->x_test), (std::vector<double>{7, 8, 9}));
  EXPECT_EQ(column0(ordered->x_train), (std::vector<double>{0, 1, 2, 3, 4, 5, 6}));

  auto tiny = train_test_split(x, y, 0.01, false, std::nullopt);
  ASSERT_TRUE(tiny.ok());
  // 0.1 of a row is raised to one, so the test part is not empty.
  EXPECT_EQ(tiny->y_test, (std::vector<double>{1009}));
  auto most = train_test_split(x, y, 0.99, false, std::nullopt);
  ASSERT_TRUE(most.ok());
  // 9.9 rows would round to all ten, but one is held back for training.
  EXPECT_EQ(most->y_train, (std::vector<double>{1000}));

  // One row: everything trains, the test part is empty.
  const Matrix one = ml::testing::matrix_of({{5.0, 6.0}});
  auto single = train_test_split(one, std::vector<double>{7.0}, 0.5, true, 1);
  ASSERT_TRUE(single.ok());
  EXPECT_EQ(single->x_train, one);
  EXPECT_EQ(single->x_test.rows(), 0u);
  EXPECT_TRUE(single->y_test.empty());
}

TEST_F(TrainTestSplitTest, Refusals) {
  // Both ends of the range are excluded, and NaN is refused as well instead of slipping past the
  // comparisons.
  for (const auto& [p, shown] : std::vector<std::pair<double, std::string>>{
           {1.0, "1"}, {0.0, "0"}, {std::nan(""), "NaN"}, {-0.5, "-0.5"}, {1.5, "1.5"}}) {
    EXPECT_EQ(error_text(train_test_split(x, y, p, true, 0)),
              "invalid parameter `test_size`: must be in (0, 1), got " + shown);
  }
  const std::vector<double> short_y(9, 0.0);
  EXPECT_EQ(error_text(train_test_split(x, short_y, 0.25, true, 0)),
            "dimension mismatch: expected 10 samples in X, got 9 samples in y");
  // Zero rows and zero targets agree in length, so it is the row count that is reported.
  EXPECT_EQ(error_text(train_test_split(MatrixView{}, std::vector<double>{}, 0.25, true, 0)),
            "invalid input: X has 0 samples");
}

}  // namespace
}  // namespace quorvel::ml::model_selection
