/*
 * Checks grid and randomized search against cross-validation worked by hand, and pins the order of
 * refusals, the ranking, the choice of error and repeatability. The fixture holds one data set and
 * one shared five-fold splitter; a config built from them goes into a search, and small helpers
 * flatten the returned candidates into plain vectors that compare in one step. Ridge serves where
 * real scores matter, the probe where a score or a failure must follow directly from a parameter.
 * Copies of a probe share one fit counter, so a test that reads the count builds its own probe.
 */
#include "ml/model_selection/search.hpp"

#include <gtest/gtest.h>
#include <oneapi/tbb/global_control.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "ml/core/rng.hpp"
#include "ml/linear/estimators.hpp"
#include "ml/model_selection/cross_validate.hpp"
#include "model_selection_test_support.hpp"
#include "probe_estimator.hpp"
#include "support/ml/matrices.hpp"

namespace quorvel::ml::model_selection {
namespace {

using testing::error_text;
using testing::ProbeEstimator;
using testing::ProbeOptions;
using Ridge = linear::LinearEstimator<linear::RidgeParams>;

ParamValue real(double v) { return ParamValue::real(v); }

// The as_float result is dereferenced unchecked, so each candidate must hold the name as a Float.
std::vector<double> reals(const std::vector<ParamMap>& candidates, const std::string& name) {
  std::vector<double> out;
  for (const ParamMap& m : candidates) out.push_back(*m.at(name).as_float());
  return out;
}

std::vector<ParamMap> params_of(const SearchResult& r) {
  std::vector<ParamMap> out;
  for (const CandidateResult& c : r.cv_results) out.push_back(c.params);
  return out;
}

// Ranks come in candidate order, not sorted: {2, 1, 3} says that the second candidate won.
std::vector<std::uint64_t> ranks_of(const SearchResult& r) {
  std::vector<std::uint64_t> out;
  for (const CandidateResult& c : r.cv_results) out.push_back(c.rank);
  return out;
}

// 60 rows of a noisy linear target, searched by 5 unshuffled folds.
class Search : public ::testing::Test {
 protected:
  // The noise is a cosine of the row number, so the target is the same on every run. Column 2 has
  // no part in the target.
  Search() : x(ml::testing::random_matrix(60, 4, 11)) {
    for (std::size_t i = 0; i < x.rows(); ++i) {
      y.push_back(3.0 * x(i, 0) - 2.0 * x(i, 1) + 0.5 * x(i, 3) + 0.4 * std::cos(static_cast<double>(7 * i)));
    }
  }
  GridSearchConfig grid(std::shared_ptr<const DynEstimator> estimator, ParamGrid param_grid,
                        std::string scoring = "r2") const {
    // Fields are filled by position: scoring, estimator, splitter, grid. The splitter is shared by
    // pointer, so a test can score by hand on *folds and get the same blocks as the search.
    return GridSearchConfig{std::move(scoring), std::move(estimator), folds, std::move(param_grid)};
  }
  // Rows whose first column equals the target, for the probe.
  static Matrix identity_rows(std::size_t n, std::vector<double>& target) {
    // With scale s the probe predicts s * i for row i, so its error there is (s - 1) * i and the
    // score depends on s alone.
    Matrix m(n, 1);
    target.clear();
    for (std::size_t i = 0; i < n; ++i) {
      m(i, 0) = static_cast<double>(i);
      target.push_back(static_cast<double>(i));
    }
    return m;
  }
  Matrix x;
  std::vector<double> y;
  // No seed and no shuffle: 60 rows give five blocks of 12, and the 20 probe rows give five blocks
  // of 4.
  std::shared_ptr<const CvSplitter> folds = std::make_shared<KFold>(KFoldConfig{std::nullopt, 5, false});
};

TEST(GridExpansion, SortedNamesLastVaryingFastest) {
  ParamGrid g;
  g["fit_intercept"] = {ParamValue::boolean(true), ParamValue::boolean(false)};
  g["alpha"] = {real(0.1), real(1.0)};
  const auto c = expand_grid(g);
  ASSERT_EQ(c.size(), 4u);
  EXPECT_EQ(reals(c, "alpha"), (std::vector<double>{0.1, 0.1, 1.0, 1.0}));
  // alpha sorts before fit_intercept, so the flag alternates: (0.1, true), (0.1, false), (1.0,
  // true), (1.0, false).
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(*c[i].at("fit_intercept").as_bool(), i % 2 == 0);

  // Byte order: upper case first, a prefix before its extensions.
  ParamGrid bytes{{"b", {real(1), real(2)}}, {"B", {real(3), real(4)}}, {"bb", {real(5)}}};
  // The order is B, b, bb. The single value of bb multiplies the count by one, which leaves 2 * 2
  // * 1 = 4 candidates.
  const auto d = expand_grid(bytes);
  EXPECT_EQ(reals(d, "B"), (std::vector<double>{3, 3, 4, 4}));
  EXPECT_EQ(reals(d, "b"), (std::vector<double>{1, 2, 1, 2}));

  // A product over no names is one empty map, which gives a search without a grid its one
  // candidate. A single empty list brings the product to 1 * 0, no candidates.
  EXPECT_EQ(expand_grid({}), std::vector<ParamMap>(1));
  EXPECT_TRUE(expand_grid({{"alpha", {real(1)}}, {"tol", {}}}).empty());
}

TEST_F(Search, RidgeGridMatchesCrossValidationPerCandidate) {
  auto ridge = std::make_shared<Ridge>();
  auto result = grid_search_fit(grid(ridge, {{"alpha", {real(0.1), real(1.0), real(10.0)}}}), x, y);
  ASSERT_TRUE(result.ok()) << error_text(result);
  ASSERT_EQ(result->cv_results.size(), 3u);
  EXPECT_EQ(reals(params_of(*result), "alpha"), (std::vector<double>{0.1, 1.0, 10.0}));
  for (const CandidateResult& c : result->cv_results) {
    auto candidate = ridge->with_params(c.params);
    ASSERT_TRUE(candidate.ok());
    auto scores = cross_val_score(**candidate, x, y, *folds, "r2");
    ASSERT_TRUE(scores.ok());
    // The mean is summed in fold order and divided once at the end; the exact comparison below
    // depends on that order, since another one could round differently.
    double mean = 0;
    for (double s : *scores) mean += s;
    mean /= 5;
    double var = 0;
    for (double s : *scores) var += (s - mean) * (s - mean);
    EXPECT_EQ(c.mean_test_score, mean);
    // The deviation divides by 5, the number of folds, not by 4. It gets a tolerance because
    // squaring and rooting may round differently.
    EXPECT_NEAR(c.std_test_score, std::sqrt(var / 5), 1e-14);
    EXPECT_GT(c.std_test_score, 0.0);
  }
  // Least shrinkage fits this nearly noiseless target best.
  EXPECT_EQ(ranks_of(*result), (std::vector<std::uint64_t>{1, 2, 3}));
  EXPECT_EQ(result->best_index, 0u);
  EXPECT_EQ(result->best_params, (ParamMap{{"alpha", real(0.1)}}));
  EXPECT_EQ(result->best_score, result->cv_results[0].mean_test_score);
  // The best model is refitted on all 60 rows, not taken from a fold, so it must predict bit for
  // bit like a ridge fitted directly with alpha 0.1.
  auto by_hand = Ridge({0.1, true}).fit(x, y, FitOptions{});
  ASSERT_TRUE(by_hand.ok() && result->best_model);
  EXPECT_EQ(*result->best_model->predict(x), *(*by_hand)->predict(x));
}

TEST_F(Search, EmptyGridEvaluatesTheTemplate) {
  // The template's settings are passed explicitly, so the final comparison shows that the search
  // fits this very estimator with its own parameters.
  auto ridge = std::make_shared<Ridge>(linear::RidgeParams{5.0, false});
  auto result = grid_search_fit(grid(ridge, {}), x, y);
  ASSERT_TRUE(result.ok()) << error_text(result);
  ASSERT_EQ(result->cv_results.size(), 1u);
  EXPECT_EQ(result->cv_results[0].rank, 1u);
  EXPECT_TRUE(result->best_params.empty());
  auto own = ridge->fit(x, y, FitOptions{});
  ASSERT_TRUE(own.ok());
  EXPECT_EQ(*result->best_model->predict(x), *(*own)->predict(x));
}

TEST_F(Search, RefusalsInOrder) {
  auto probe = std::make_shared<ProbeEstimator>();
  const std::vector<double> short_y(59, 0.0);
  // One list is empty, so the expansion has no candidates although scale has a value.
  const ParamGrid empty_list{{"alpha", {}}, {"scale", {real(1)}}};
  struct Case {
    Result<SearchResult, MlError> result;
    std::string text;
  };
  // The cases start with several mistakes at once and repair one at a time, so each text shows
  // which check comes first. The first call has wrong lengths, an unknown scorer and an empty
  // grid, and must report the lengths.
  std::vector<Case> cases;
  // Lengths before the scorer, the scorer before the grid, the grid before the splitter.
  cases.push_back({grid_search_fit(grid(probe, empty_list, "acc"), x, short_y),
                   "dimension mismatch: expected X has 60 samples, got y has 59 samples"});
  cases.push_back({grid_search_fit(grid(probe, empty_list, "acc"), x, y), "invalid input: unknown scorer: 'acc'"});
  cases.push_back({grid_search_fit(grid(probe, empty_list), x, y), "invalid input: param_grid is empty"});
  GridSearchConfig too_many = grid(probe, {});
  // 61 folds for 60 rows is refused by the splitter, and its text comes back without an "invalid
  // input" prefix.
  too_many.cv = std::make_shared<KFold>(KFoldConfig{std::nullopt, 61, false});
  cases.push_back({grid_search_fit(too_many, x, y), "n_splits (61) > n_samples (60)"});
  GridSearchConfig no_cv = grid(probe, {});
  no_cv.cv = nullptr;
  cases.push_back({grid_search_fit(no_cv, x, y), "invalid input: search has no cv splitter"});
  cases.push_back({grid_search_fit(grid(nullptr, {}), x, y), "invalid input: search has no estimator"});
  cases.push_back({randomized_search_fit({"acc", probe, folds, {}, 0, 0}, x, short_y),
                   "dimension mismatch: expected X has 60 samples, got y has 59 samples"});
  cases.push_back({randomized_search_fit({"acc", probe, folds, {}, 0, 0}, x, y),
                   "invalid input: unknown scorer: 'acc'"});
  // The list can be drawn from, so the zero draw count is what fails here. In the next case an
  // empty list is reported ahead of that same zero count.
  cases.push_back({randomized_search_fit({"r2", probe, folds, {{"scale", {real(1)}}}, 0, 0}, x, y),
                   "invalid input: param_distributions produced no samples"});
  cases.push_back({randomized_search_fit({"r2", probe, folds, empty_list, 0, 0}, x, y),
                   "invalid input: param_grid is empty"});
  cases.push_back({randomized_search_fit({"r2", probe, folds, empty_list, 4, 7}, x, y),
                   "invalid input: param_grid is empty"});
  for (const Case& c : cases) EXPECT_EQ(error_text(c.result), c.text);
  // Each refusal has to come before the first fit, including the one from the splitter.
  EXPECT_EQ(probe->fits(), 0);
}

TEST_F(Search, RankingKeepsTiesInOrderAndPutsNanLast) {
  std::vector<double> target;
  const Matrix rows = identity_rows(20, target);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // ranks[i] is the rank expected for scales[i], counted from 1.
  struct Case {
    std::vector<double> scales;
    std::vector<std::uint64_t> ranks;
  };
  // Under neg_mean_squared_error scale 1 is perfect (-0.0), the others lose
  // by their distance from 1; a NaN scale predicts NaN, a NaN mean.
  std::vector<Case> cases{
      {{2.0, nan, 1.0, 2.0}, {2, 4, 1, 3}},
      {{nan, 3.0, 1.0, nan}, {3, 2, 1, 4}},
      // Scales 0 and 2 (also 1.5 and 0.5) miss by exactly as much: ties keep candidate order.
      {{0.0, 2.0, 1.5, 0.5}, {3, 4, 1, 2}},
  };
  // Past the insertion-sort size: 25 candidates, every fifth NaN.
  Case many;
  // Indices 0, 5, 10, 15 and 20 are NaN. The other twenty scales run from 1.01 to 1.24, so their
  // loss grows with the index.
  for (int i = 0; i < 25; ++i) many.scales.push_back(i % 5 == 0 ? nan : 1.0 + 0.01 * i);
  std::uint64_t next = 1;
  // Zero marks a NaN slot, which works because real ranks start at 1. Index 4 gets rank 4 and
  // index 6 gets rank 5.
  for (int i = 0; i < 25; ++i) many.ranks.push_back(i % 5 == 0 ? 0 : next++);
  // The NaN slots take what is left in candidate order: index 0 gets 21 and index 20 gets 25.
  for (auto& r : many.ranks) {
    if (r == 0) r = next++;
  }
  cases.push_back(many);
  for (std::size_t k = 0; k < cases.size(); ++k) {
    std::vector<ParamValue> values;
    for (double s : cases[k].scales) values.push_back(real(s));
    auto result = grid_search_fit(
        {"neg_mean_squared_error", std::make_shared<ProbeEstimator>(), folds, {{"scale", values}}}, rows, target);
    ASSERT_TRUE(result.ok()) << error_text(result);
    // In the third case the squared error factors (s - 1)^2 are 1, 1, 0.25 and 0.25, so scales 1.5
    // and 0.5 take ranks 1 and 2, and 0 and 2 take 3 and 4.
    EXPECT_EQ(ranks_of(*result), cases[k].ranks) << "case " << k;
    // Written as "not greater" because a NaN mean fails every ordered comparison, so a
    // less-or-equal check would reject it.
    for (const CandidateResult& c : result->cv_results) EXPECT_FALSE(c.mean_test_score > 0.0);
    // NaN never equals itself, so this holds only because each case has at least one candidate
    // with a finite mean.
    EXPECT_EQ(result->best_score, result->cv_results[result->best_index].mean_test_score);
    EXPECT_EQ(result->cv_results[result->best_index].rank, 1u);
  }
  // Equal means: the earliest candidate is the best.
  auto ties = grid_search_fit({"r2", std::make_shared<ProbeEstimator>(), folds,
                               {{"tag", {ParamValue::text("a"), ParamValue::text("b"), ParamValue::text("c")}}}},
                              rows, target);
  // The probe does not read "tag", so the three candidates fit the same model and get equal means.
  ASSERT_TRUE(ties.ok());
  EXPECT_EQ(ranks_of(*ties), (std::vector<std::uint64_t>{1, 2, 3}));
  EXPECT_EQ(ties->best_params, (ParamMap{{"tag", ParamValue::text("a")}}));
}

TEST_F(Search, LowestFailingCandidateAfterAllRan) {
  std::vector<double> target;
  const Matrix rows = identity_rows(20, target);
  ProbeOptions options;
  // Candidate 2 sleeps before failing while candidate 5 fails at once. In parallel the later
  // candidate tends to fail first, yet the error of candidate 2 must be returned.
  options.fail_delay = std::chrono::milliseconds(50);
  // with_params copies the options and with them the pointer to the counter, so this one object
  // counts the fits of all its candidates.
  auto probe = std::make_shared<ProbeEstimator>(options);
  // A none value has no text, so the probe treats it as no failure and fits normally.
  std::vector<ParamValue> tags(20, ParamValue::none());
  tags[2] = ParamValue::text("slow two");
  tags[5] = ParamValue::text("five");
  for (int run = 0; run < 3; ++run) {
    EXPECT_EQ(error_text(grid_search_fit(grid(probe, {{"fail", tags}}), rows, target)),
              "invalid input: refused: slow two");
  }
  // 18 candidates of 5 folds each, the two failing ones stopped at their
  // first fold, no refit.
  EXPECT_EQ(probe->fits(), 3 * (18 * 5 + 2));
}

TEST_F(Search, TwentyRidgeCandidatesAreBitIdenticalAtAnyThreadCount) {
  const Matrix big = ml::testing::random_matrix(400, 6, 3);
  std::vector<double> target;
  for (std::size_t i = 0; i < big.rows(); ++i) {
    target.push_back(big(i, 0) - 0.5 * big(i, 2) + 0.2 * big(i, 5) + 0.3 * std::sin(static_cast<double>(i)));
  }
  std::vector<ParamValue> alphas;
  // The exponents run from -3 to 2.4 in steps of 0.6. Ten alphas times two intercept flags give
  // the twenty candidates.
  for (int i = 0; i < 10; ++i) alphas.push_back(real(std::pow(10.0, -3 + 0.6 * i)));
  const GridSearchConfig config{"r2", std::make_shared<Ridge>(), folds,
                                {{"alpha", alphas}, {"fit_intercept", {ParamValue::boolean(true), ParamValue::boolean(false)}}}};
  struct Snapshot {
    std::vector<double> means, stds, predictions;
    std::vector<std::uint64_t> ranks;
    std::size_t best = 0;
    // The doubles are compared with ==, without tolerance, so a sum taken in another order that
    // rounds differently is enough to fail.
    bool operator==(const Snapshot&) const = default;
  };
  auto run = [&] {
    auto r = grid_search_fit(config, big, target);
    // EXPECT is used because a fatal ASSERT needs a function that returns void; the early return
    // below then avoids reading a failed result.
    EXPECT_TRUE(r.ok()) << error_text(r);
    Snapshot s;
    if (!r.ok()) return s;
    for (const CandidateResult& c : r->cv_results) {
      s.means.push_back(c.mean_test_score);
      s.stds.push_back(c.std_test_score);
      s.ranks.push_back(c.rank);
    }
    s.best = r->best_index;
    s.predictions = *r->best_model->predict(big);
    return s;
  };
  Snapshot reference;
  {
    // The limit lasts as long as this object. Each limit has its own block because the smaller one
    // wins while two are alive.
    tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
    reference = run();
    for (int i = 1; i < 20; ++i) ASSERT_EQ(run(), reference) << "one thread, run " << i;
  }
  // Two empty snapshots would compare equal, so the size shows that there was something to
  // compare.
  ASSERT_EQ(reference.means.size(), 20u);
  {
    tbb::global_control sixteen(tbb::global_control::max_allowed_parallelism, 16);
    // Compared with the one-thread reference, not with each other. Sixteen is an upper bound on
    // the threads, not a demand.
    for (int i = 0; i < 20; ++i) ASSERT_EQ(run(), reference) << "sixteen threads, run " << i;
  }
}

TEST_F(Search, RandomDrawsFollowTheSeed) {
  auto ridge = std::make_shared<Ridge>();
  const std::vector<ParamValue> alphas{real(0.1), real(1.0), real(10.0)};
  auto drawn = randomized_search_fit({"r2", ridge, folds, {{"alpha", alphas}}, 3, 0}, x, y);
  ASSERT_TRUE(drawn.ok()) << error_text(drawn);
  EXPECT_EQ(reals(params_of(*drawn), "alpha"), (std::vector<double>{10.0, 1.0, 10.0}));
  // Repeated candidates score alike; the earlier ranks better.
  EXPECT_EQ(drawn->cv_results[0].mean_test_score, drawn->cv_results[2].mean_test_score);
  // The draws were 10, 1, 10: alpha 1 wins, and the two tied candidates take ranks 2 and 3 in draw
  // order.
  EXPECT_EQ(ranks_of(*drawn), (std::vector<std::uint64_t>{2, 1, 3}));
  EXPECT_EQ(drawn->best_params, (ParamMap{{"alpha", real(1.0)}}));

  auto again = randomized_search_fit({"r2", ridge, folds, {{"alpha", alphas}}, 3, 0}, x, y);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(params_of(*again), params_of(*drawn));

  // A list with nothing to draw is refused, before or after the others.
  for (const ParamGrid& padded : {ParamGrid{{"aaa", {}}, {"alpha", alphas}}, ParamGrid{{"alpha", alphas}, {"zzz", {}}}}) {
    EXPECT_EQ(error_text(randomized_search_fit({"r2", ridge, folds, padded, 3, 0}, x, y)),
              "invalid input: param_grid is empty");
  }

  // A one-value list still takes its draw: alpha then takes every other one.
  auto with_single = randomized_search_fit(
      {"r2", ridge, folds, {{"alpha", alphas}, {"fit_intercept", {ParamValue::boolean(false)}}}, 4, 0}, x, y);
  ASSERT_TRUE(with_single.ok());
  // Rebuilds the search's own stream from the same seed. Each candidate takes one number for alpha
  // and then one for fit_intercept, in name order; skipping the second would shift alpha from the
  // second candidate on.
  MlRng rng(0);
  std::vector<double> expected;
  for (int c = 0; c < 4; ++c) {
    // The top 53 bits times 2^-53 give a double in [0, 1), the full precision of its mantissa.
    const double u = static_cast<double>(rng.next_u64() >> 11) * 0x1p-53;
    // Cutting off the fraction picks the index: u = 0.5 gives 1.5, index 1, alpha 1.0. The
    // remainder keeps the index inside the list.
    expected.push_back(*alphas[static_cast<std::size_t>(u * 3.0) % 3].as_float());
    (void)rng.next_u64();
  }
  EXPECT_EQ(reals(params_of(*with_single), "alpha"), expected);
  for (const CandidateResult& c : with_single->cv_results) {
    EXPECT_EQ(c.params.at("fit_intercept"), ParamValue::boolean(false));
  }

  // No names: n_iter copies of the template.
  auto bare = randomized_search_fit({"r2", ridge, folds, {}, 2, 0}, x, y);
  ASSERT_TRUE(bare.ok());
  // Unlike the grid, which gives one candidate for no names, the count of draws decides here: two
  // empty maps.
  EXPECT_EQ(params_of(*bare), std::vector<ParamMap>(2));
}

}  // namespace
}  // namespace quorvel::ml::model_selection
