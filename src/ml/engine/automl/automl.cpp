/*
 * Turns a table of candidate estimators into one ranked result. The two entry points check the
 * input lengths, choose the table and the default scoring, and hand over to the shared loop. That
 * loop runs a grid search per candidate with one common splitter and gathers the successes in
 * candidate order. It then ranks them through a sorted list of indices and moves the winner's
 * model out last, since the ranking step still reads the gathered results.
 */
#include "ml/engine/automl/automl.hpp"

#include <chrono>
#include <cmath>
#include <limits>
#include <numeric>
#include <utility>

#include "common/log.hpp"
#include "ml/core/checks.hpp"
#include "ml/core/stable_sort.hpp"
#include "ml/model_selection/search.hpp"
#include "ml/model_selection/splitters.hpp"

namespace quorvel::ml::engine {
namespace {

namespace log = common::log;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kTarget = "quorvel_ml::engine::automl";

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The grid's combinations; an empty value list counts 1, and the product
// stops at the largest count instead of wrapping.
std::uint64_t combinations(const model_selection::ParamGrid& grid) {
  // Starting at 1 makes a grid without parameters count as one trial.
  std::uint64_t n = 1;
  for (const auto& [name, values] : grid) {
    const std::uint64_t k = values.empty() ? 1 : values.size();
    // Dividing the maximum by k tests for overflow before multiplying, and k is at least 1, so the
    // division is defined. Value lists of 3, 0 and 4 entries give 1 * 3 * 1 * 4 = 12.
    n = n > std::numeric_limits<std::uint64_t>::max() / k ? std::numeric_limits<std::uint64_t>::max() : n * k;
  }
  return n;
}

struct Found {
  std::string name;
  model_selection::SearchResult search;
};

std::string scoring_of(const AutoMlConfig& config, std::string_view fallback) {
  return config.scoring ? *config.scoring : std::string(fallback);
}

}  // namespace

Result<AutoMlResult, MlError> AutoMl::classify(MatrixView x, VectorView y, const AutoMlConfig& config) {
  QV_TRY(check_consistent_length(x, y));
  return run_search(x, y, classification_candidates(config.max_estimators), scoring_of(config, "accuracy"), config);
}

Result<AutoMlResult, MlError> AutoMl::regress(MatrixView x, VectorView y, const AutoMlConfig& config) {
  QV_TRY(check_consistent_length(x, y));
  return run_search(x, y, regression_candidates(config.max_estimators), scoring_of(config, "r2"), config);
}

Result<AutoMlResult, MlError> run_search(MatrixView x, VectorView y, const std::vector<AutoMlCandidate>& candidates,
                                         const std::string& scoring, const AutoMlConfig& config) {
  if (candidates.empty()) {
    return Err(MlError::invalid_input("no candidate estimators available \u2014 enable the required features"));
  }
  auto splitter = std::make_shared<const model_selection::KFold>(
      model_selection::KFoldConfig{.random_state = config.random_state, .n_splits = config.cv_folds, .shuffle = true});
  // The splitter's refusal is the caller's error, not every candidate's.
  QV_TRY(splitter->split(x.rows(), {}));

  const Clock::time_point start = Clock::now();
  std::uint64_t trials = 0;
  bool early_stop = false;
  std::vector<Found> found;
  for (const AutoMlCandidate& candidate : candidates) {
    if (config.time_budget_secs) {
      const double elapsed = seconds_since(start);
      // A budget of 0 stops before the first candidate, which then ends in the error for an empty
      // result list.
      if (elapsed >= *config.time_budget_secs) {
        log::info(kTarget, "AutoML: time budget exceeded, stopping",
                  {{"elapsed_secs", std::to_string(elapsed)}, {"budget_secs", std::to_string(*config.time_budget_secs)}});
        early_stop = true;
        break;
      }
    }
    const std::uint64_t combos = combinations(candidate.param_grid);
    // With max_trials = 10 and three grids of 6, the checks see 0, 6 and 12: two candidates run
    // and the third is refused.
    if (config.max_trials && trials >= *config.max_trials) {
      log::info(kTarget, "AutoML: trial limit reached, stopping",
                {{"total_trials", std::to_string(trials)}, {"max_trials", std::to_string(*config.max_trials)}});
      early_stop = true;
      break;
    }
    // A wrapped sum could fall back below max_trials and let the loop continue, so it sticks at
    // the maximum.
    trials = trials > std::numeric_limits<std::uint64_t>::max() - combos ? std::numeric_limits<std::uint64_t>::max()
                                                                          : trials + combos;
    model_selection::GridSearchConfig search{
        .scoring = scoring, .estimator = candidate.estimator, .cv = splitter, .param_grid = candidate.param_grid};
    auto result = model_selection::grid_search_fit(search, x, y);
    if (!result) {
      log::warn(kTarget, "AutoML: estimator failed, skipping",
                {{"estimator", candidate.name}, {"error", result.error().to_string()}});
      continue;
    }
    found.push_back(Found{candidate.name, std::move(*result)});
  }
  const double elapsed = seconds_since(start);
  if (found.empty()) {
    return Err(MlError::invalid_input("all candidate estimators failed \u2014 check data quality and scoring metric"));
  }

  // Indices are sorted instead of the results, so order[i] gives the position in found of the
  // candidate ranked i + 1.
  std::vector<std::size_t> order(found.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  detail::stable_sort(order, [&](std::size_t a, std::size_t b) {
    // Descending with NaN last; no comparison ever sees an unordered NaN.
    const double sa = found[a].search.best_score;
    const double sb = found[b].search.best_score;
    // Two NaN scores compare false both ways and so count as equal, which keeps this a valid
    // strict weak ordering. Scores 0.8, NaN, 0.9 give the order 2, 0, 1.
    if (std::isnan(sa)) return false;
    return std::isnan(sb) || sa > sb;
  });

  AutoMlResult out;
  out.rankings.reserve(found.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    Found& f = found[order[i]];
    // Only best_params is moved from the entry; its best_model must stay in place until the
    // winner's is taken below.
    out.rankings.push_back(
        EstimatorRanking{f.name, std::move(f.search.best_params), f.search.best_score, static_cast<std::uint64_t>(i + 1)});
  }
  out.best_estimator_name = out.rankings.front().estimator_name;
  out.best_score = out.rankings.front().best_score;
  // The other candidates' models are destroyed with found on return.
  out.best_model = std::move(found[order.front()].search.best_model);
  out.scoring = scoring;
  out.elapsed_secs = elapsed;
  out.early_stop = early_stop;
  return out;
}

}  // namespace quorvel::ml::engine
