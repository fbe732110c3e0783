/*
 * Checks the AutoML search through classify and regress, which bring their own candidates, and
 * through run_search, which takes a table built here. The data come from index arithmetic instead
 * of a random generator, so scores can be predicted, and scripted estimators answer from column 0,
 * which line() fills with the target. What the result does not tell, such as why a candidate was
 * skipped or what ended the search, is read from a captured log, so the sink has to be installed
 * before the search runs.
 */
#include <gtest/gtest.h>
#include <oneapi/tbb/task_arena.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/log.hpp"
#include "ml/engine/automl/automl.hpp"

namespace quorvel::ml::engine {
namespace {

namespace log = common::log;
using V = ParamValue;

// Gives a text for success too, so a test can compare or print it without calling error() on a
// result that holds a value.
std::string error_of(const auto& result) { return result ? std::string("no error") : result.error().to_string(); }

struct Data {
  Matrix x;
  std::vector<double> y;
};

// Two classes, the first feature deciding; two noise columns.
Data classes(std::size_t rows) {
  Data d{Matrix(rows, 3), std::vector<double>(rows)};
  for (std::size_t i = 0; i < rows; ++i) {
    // 37 shares no factor with the row counts used here, so i * 37 modulo rows visits each of
    // 0..rows-1 once, in scattered order: 10 rows give 0, 7, 4, 1, 8 and so on. Neighbouring rows
    // thus mix both classes. A row count that is a multiple of 37 would break this and repeat
    // values.
    const double t = static_cast<double>((i * 37) % rows) / static_cast<double>(rows);
    d.x(i, 0) = t;
    d.x(i, 1) = static_cast<double>((i * 7) % 11) / 11.0;
    d.x(i, 2) = static_cast<double>((i * 3) % 5) / 5.0;
    // The comparison is strict, so t = 0.5 belongs to class 0: 60 rows give 31 zeros and 29 ones.
    d.y[i] = t > 0.5 ? 1.0 : 0.0;
  }
  return d;
}

// y = 3 a - 2 b + 1 (a, b the first two columns) plus a small wobble; the
// target itself is column 0, so the scripted doubles below can answer it.
Data line(std::size_t rows) {
  Data d{Matrix(rows, 3), std::vector<double>(rows)};
  for (std::size_t i = 0; i < rows; ++i) {
    const double a = static_cast<double>((i * 37) % rows) / static_cast<double>(rows);
    const double b = static_cast<double>((i * 11) % 17) / 17.0;
    d.y[i] = 3 * a - 2 * b + 1 + 0.01 * std::sin(static_cast<double>(i));
    // Copied after the wobble is added, so column 0 equals the target bit for bit. A model that
    // returns it has zero residuals and an r2 of exactly 1.
    d.x(i, 0) = d.y[i];
    d.x(i, 1) = a;
    d.x(i, 2) = b;
  }
  return d;
}

// A regressor whose answers are scripted: column 0 (the target itself,
// under line()), half of it, NaN, or a refused fit; optionally slow.
enum class Answer { Exact, Half, NaN, Refuse };

class ScriptedModel final : public DynFittedModel {
 public:
  explicit ScriptedModel(Answer answer) : answer_(answer) {}
  Result<std::vector<double>, MlError> predict(MatrixView x) const override {
    std::vector<double> out(x.rows());
    for (std::size_t i = 0; i < x.rows(); ++i) {
      // Refuse has no branch of its own, because the estimator returns its error before it builds
      // a model; here it would fall through to the exact answer.
      out[i] = answer_ == Answer::NaN    ? std::numeric_limits<double>::quiet_NaN()
               : answer_ == Answer::Half ? 0.5 * x(i, 0)
                                         : x(i, 0);
    }
    return out;
  }

 private:
  Answer answer_;
};

// Ignores the training data and options and hands its answer on to the model that fit returns.
// Copies share one counter through the shared_ptr, so fits made on clones add up in one place, and
// the atomic lets them run on several threads at once.
class ScriptedEstimator final : public DynEstimator {
 public:
  explicit ScriptedEstimator(Answer answer, std::chrono::milliseconds delay = {},
                             std::shared_ptr<std::atomic<int>> fits = std::make_shared<std::atomic<int>>(0))
      : answer_(answer), delay_(delay), fits_(std::move(fits)) {}
  Result<std::unique_ptr<DynFittedModel>, MlError> fit(MatrixView, VectorView, const FitOptions&) const override {
    // Counted ahead of the delay and the refusal, so a refused fit counts as well.
    fits_->fetch_add(1);
    if (delay_.count() > 0) std::this_thread::sleep_for(delay_);
    if (answer_ == Answer::Refuse) return Err(MlError::numerical("scripted refusal"));
    return std::unique_ptr<DynFittedModel>(std::make_unique<ScriptedModel>(answer_));
  }
  ParamMap get_params() const override { return {}; }
  // Whatever parameters a grid sets, the clone answers as before, so all points of a grid score
  // the same.
  Result<std::unique_ptr<DynEstimator>, MlError> with_params(const ParamMap&) const override { return clone_box(); }
  std::unique_ptr<DynEstimator> clone_box() const override { return std::make_unique<ScriptedEstimator>(*this); }
  EstimatorKind kind() const override { return EstimatorKind::Regressor; }
  int fits() const { return fits_->load(); }

 private:
  Answer answer_;
  std::chrono::milliseconds delay_;
  std::shared_ptr<std::atomic<int>> fits_;
};

AutoMlCandidate scripted(std::string name, Answer answer, model_selection::ParamGrid grid = {},
                         std::chrono::milliseconds delay = {}) {
  // No counter is passed, so the default argument gives this candidate one of its own.
  return AutoMlCandidate{std::move(name), std::make_shared<const ScriptedEstimator>(answer, delay), std::move(grid)};
}

// Keeps the order of the rankings, best first. Tests that only ask which candidates ran sort the
// names afterwards.
std::vector<std::string> ranked_names(const AutoMlResult& r) {
  std::vector<std::string> out;
  for (const EstimatorRanking& e : r.rankings) out.push_back(e.estimator_name);
  return out;
}

// Fixes the random state and keeps the other fields; a random_state chosen by the caller is
// overwritten.
AutoMlConfig seeded(AutoMlConfig config = {}) {
  config.random_state = 7;
  return config;
}

// None of the five default candidates may fail or be left out. Ranks count from 1, scores may tie
// but not rise down the list, and the best_* fields repeat the first entry. A NaN score would fail
// the order check, since comparing with NaN is false.
TEST(AutoMl, ClassifyWithDefaultsRanksEveryCandidate) {
  const Data d = classes(60);
  auto r = AutoMl::classify(d.x, d.y, seeded());
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(r->scoring, "accuracy");
  ASSERT_EQ(r->rankings.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(r->rankings[i].rank, i + 1);
    if (i > 0) {
      EXPECT_GE(r->rankings[i - 1].best_score, r->rankings[i].best_score);
    }
  }
  EXPECT_FALSE(r->early_stop);
  EXPECT_GE(r->elapsed_secs, 0.0);
  EXPECT_EQ(r->best_estimator_name, r->rankings[0].estimator_name);
  EXPECT_EQ(r->best_score, r->rankings[0].best_score);
  EXPECT_GT(r->best_score, 0.9);
  ASSERT_NE(r->best_model, nullptr);
  auto predicted = r->best_model->predict(d.x);
  ASSERT_TRUE(predicted);
  EXPECT_EQ(predicted->size(), 60u);
  // best_params holds one entry for each tuned parameter, so its size tells whether a candidate
  // was searched over its own grid.
  for (const EstimatorRanking& e : r->rankings) {
    if (e.estimator_name == "GaussianNB") {
      EXPECT_TRUE(e.best_params.empty());
    }
    if (e.estimator_name == "KNeighborsClassifier") {
      EXPECT_EQ(e.best_params.size(), 1u);
    }
    if (e.estimator_name == "RandomForestClassifier") {
      EXPECT_EQ(e.best_params.size(), 2u);
    }
  }
}

TEST(AutoMl, RegressTriesTheFirstCandidatesOnly) {
  const Data d = line(40);
  // Two candidates are a limit set beforehand, not an interruption, so the search ends normally
  // and early_stop stays false.
  auto r = AutoMl::regress(d.x, d.y, seeded({.max_estimators = 2}));
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(r->scoring, "r2");
  std::vector<std::string> names = ranked_names(*r);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"LinearRegression", "Ridge"}));
  EXPECT_EQ(r->best_estimator_name, "LinearRegression");  // the target is column 0: an exact line
  EXPECT_NEAR(r->best_score, 1.0, 1e-9);
  EXPECT_FALSE(r->early_stop);

  auto scored = AutoMl::regress(d.x, d.y, seeded({.scoring = "neg_mean_squared_error", .max_estimators = 1}));
  ASSERT_TRUE(scored) << error_of(scored);
  EXPECT_EQ(scored->scoring, "neg_mean_squared_error");
  // The squared error is negated so that greater is better, which makes 0 the highest possible
  // score.
  EXPECT_LE(scored->best_score, 0.0);
}

TEST(AutoMl, RefusalsBeforeAnyCandidate) {
  const Data d = classes(10);
  const std::vector<double> nine(9, 1.0);
  auto sink = log::CaptureSink::install();
  struct Case {
    Result<AutoMlResult, MlError> result;
    std::string message;
    MlError::Kind kind;
  };
  // The searches run while this array is initialised, which is why the sink is installed above it.
  // Zero trials and a zero budget are not refused as bad settings: the search stops ahead of its
  // first candidate, has nothing to rank, and reports the same error as when all candidates fail.
  Case cases[] = {
      {AutoMl::classify(d.x, nine), "dimension mismatch: expected X has 10 samples, got y has 9 samples",
       MlError::Kind::DimensionMismatch},
      {AutoMl::regress(d.x, d.y, {.max_estimators = 0}),
       "invalid input: no candidate estimators available \u2014 enable the required features",
       MlError::Kind::InvalidInput},
      {AutoMl::classify(d.x, d.y, {.cv_folds = 1}), "n_splits must be >= 2, got 1", MlError::Kind::Message},
      {AutoMl::regress(d.x, d.y, {.cv_folds = 0}), "n_splits must be >= 2, got 0", MlError::Kind::Message},
      {AutoMl::classify(d.x, d.y, {.cv_folds = 11}), "n_splits (11) > n_samples (10)", MlError::Kind::Message},
      {AutoMl::classify(d.x, d.y, {.max_trials = 0}),
       "invalid input: all candidate estimators failed \u2014 check data quality and scoring metric",
       MlError::Kind::InvalidInput},
      {AutoMl::regress(d.x, d.y, {.time_budget_secs = 0.0}),
       "invalid input: all candidate estimators failed \u2014 check data quality and scoring metric",
       MlError::Kind::InvalidInput},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.result) << c.message;
    EXPECT_EQ(c.result.error().to_string(), c.message);
    EXPECT_EQ(c.result.error().kind(), c.kind) << c.message;
  }
  // The log tells the two causes of that shared error apart: no candidate was tried and failed,
  // and each kind of stop was logged once, by the one case that sets its limit to zero.
  EXPECT_TRUE(sink->find("AutoML: estimator failed, skipping").empty());
  ASSERT_EQ(sink->find("AutoML: trial limit reached, stopping").size(), 1u);
  const auto limit = sink->find("AutoML: trial limit reached, stopping")[0];
  EXPECT_EQ(limit.target, "quorvel_ml::engine::automl");
  EXPECT_EQ(limit.fields[0].key, "total_trials");
  EXPECT_EQ(limit.fields[0].value, "0");
  ASSERT_EQ(sink->find("AutoML: time budget exceeded, stopping").size(), 1u);
  EXPECT_EQ(sink->find("AutoML: time budget exceeded, stopping")[0].fields[1].key, "budget_secs");
}

TEST(AutoMl, TrialLimitIsTestedBeforeEachCandidate) {
  auto sink = log::CaptureSink::install();
  const Data c = classes(40);
  // The limit is compared only between candidates, so a started grid runs to its end. With 0
  // trials done LogisticRegression may start, it adds 4, and the next test finds 4 against a limit
  // of 1 and stops.
  auto one = AutoMl::classify(c.x, c.y, seeded({.max_trials = 1}));
  ASSERT_TRUE(one) << error_of(one);
  EXPECT_EQ(ranked_names(*one), std::vector<std::string>{"LogisticRegression"});
  EXPECT_TRUE(one->early_stop);
  auto events = sink->find("AutoML: trial limit reached, stopping");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].fields[0].value, "4");  // its four values of C were counted
  EXPECT_EQ(events[0].fields[1].value, "1");

  // Without this the event of the first search would still be found and the count below would be
  // 2.
  sink->clear();
  const Data l = line(30);
  // LinearRegression and Ridge together bring the count to exactly 5, and reaching the limit is
  // enough to keep the third candidate from starting.
  auto five = AutoMl::regress(l.x, l.y, seeded({.max_trials = 5}));
  ASSERT_TRUE(five) << error_of(five);
  std::vector<std::string> names = ranked_names(*five);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"LinearRegression", "Ridge"}));
  EXPECT_TRUE(five->early_stop);
  events = sink->find("AutoML: trial limit reached, stopping");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].fields[0].value, "5");
}

TEST(AutoMl, BudgetRunningOutDuringTheLastCandidateIsNoEarlyStop) {
  const Data d = line(20);
  // One fit of 40 ms stays inside the 50 ms budget, so it takes the further fits of the two-fold
  // search to pass it. A running candidate is not cut off, and as no other one waits behind it,
  // nothing was skipped and early_stop stays false.
  auto slow = std::make_shared<const ScriptedEstimator>(Answer::Exact, std::chrono::milliseconds(40));
  const std::vector<AutoMlCandidate> table{{"Slow", slow, {}}};
  auto r = run_search(d.x, d.y, table, "r2", {.cv_folds = 2, .time_budget_secs = 0.05});
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_FALSE(r->early_stop);
  EXPECT_GE(r->elapsed_secs, 0.05);
  // A second candidate after it is not started.
  const std::vector<AutoMlCandidate> two{{"Slow", slow, {}}, scripted("Next", Answer::Exact)};
  auto stopped = run_search(d.x, d.y, two, "r2", {.cv_folds = 2, .time_budget_secs = 0.05});
  ASSERT_TRUE(stopped) << error_of(stopped);
  EXPECT_EQ(ranked_names(*stopped), std::vector<std::string>{"Slow"});
  EXPECT_TRUE(stopped->early_stop);
}

TEST(AutoMl, UnknownScoringFailsEveryCandidate) {
  auto sink = log::CaptureSink::install();
  const Data d = classes(30);
  // The name of the score is not checked up front. Each candidate meets the problem in its turn,
  // which leaves five warnings in table order before the search gives up.
  auto r = AutoMl::classify(d.x, d.y, {.scoring = "no_such_score"});
  EXPECT_EQ(error_of(r),
            "invalid input: all candidate estimators failed \u2014 check data quality and scoring metric");
  const auto warnings = sink->find("AutoML: estimator failed, skipping");
  ASSERT_EQ(warnings.size(), 5u);
  EXPECT_EQ(warnings[0].level, log::Level::Warn);
  EXPECT_EQ(warnings[0].fields[0].key, "estimator");
  EXPECT_EQ(warnings[0].fields[0].value, "LogisticRegression");
  EXPECT_EQ(warnings[4].fields[0].value, "GaussianNB");
  EXPECT_EQ(warnings[0].fields[1].key, "error");
}

// Scores 0.75-ish, NaN and 1.0 in list order: the NaN does not stay where it
// was but goes last, equal scores keep their order, and a failing candidate
// is skipped with one warning; the same at every thread count.
TEST(AutoMl, RankingsPutNaNLastAtAnyThreadCount) {
  const Data d = line(40);
  // The scripted estimator ignores p. Two points only give a candidate more trials, so that
  // Refuses can show that the warning comes once per candidate, not once per grid point or fold.
  const model_selection::ParamGrid two_points{{"p", {V::integer(1), V::integer(2)}}};
  const std::vector<AutoMlCandidate> table{
      scripted("Half", Answer::Half),        scripted("NaN", Answer::NaN, two_points),
      scripted("Exact", Answer::Exact),      scripted("Refuses", Answer::Refuse, two_points),
      scripted("ExactToo", Answer::Exact, two_points)};
  std::vector<std::vector<std::string>> orders;
  std::vector<std::vector<double>> scores;
  for (int threads : {1, 16}) {
    // Installed anew for each thread count, so the check for one warning covers a single run.
    auto sink = log::CaptureSink::install();
    tbb::task_arena arena(threads);
    // Inside the arena the TBB work of the search is limited to the given number of threads; the
    // run with 1 is the serial result that the run with 16 must match.
    auto r = arena.execute([&] { return run_search(d.x, d.y, table, "r2", seeded({.cv_folds = 4})); });
    ASSERT_TRUE(r) << error_of(r);
    EXPECT_EQ(ranked_names(*r), (std::vector<std::string>{"Exact", "ExactToo", "Half", "NaN"}));
    EXPECT_EQ(r->best_estimator_name, "Exact");
    EXPECT_EQ(r->best_score, 1.0);
    EXPECT_TRUE(std::isnan(r->rankings.back().best_score));
    EXPECT_EQ(r->rankings.back().rank, 4u);
    const auto warnings = sink->find("AutoML: estimator failed, skipping");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].fields[0].value, "Refuses");
    EXPECT_EQ(warnings[0].fields[1].value, "numerical error: scripted refusal");
    orders.push_back(ranked_names(*r));
    std::vector<double> s;
    for (const EstimatorRanking& e : r->rankings) s.push_back(e.best_score);
    scores.push_back(s);
  }
  EXPECT_EQ(orders[0], orders[1]);
  ASSERT_EQ(scores[0].size(), scores[1].size());
  // Leaves out the last score: it is NaN, which is unequal even to itself.
  for (std::size_t i = 0; i + 1 < scores[0].size(); ++i) EXPECT_EQ(scores[0][i], scores[1][i]);
}

// A NaN score is a result and not a failure, so the search succeeds. The two candidates tie, keep
// their table order, and the first becomes the best with NaN as its score.
TEST(AutoMl, OnlyNaNScoresStillRank) {
  const Data d = line(20);
  const std::vector<AutoMlCandidate> table{scripted("A", Answer::NaN), scripted("B", Answer::NaN)};
  auto r = run_search(d.x, d.y, table, "r2", {.cv_folds = 2});
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(ranked_names(*r), (std::vector<std::string>{"A", "B"}));
  EXPECT_TRUE(std::isnan(r->best_score));
}

}  // namespace
}  // namespace quorvel::ml::engine
