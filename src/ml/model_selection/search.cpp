/*
 * Finds the best hyper-parameters by cross-validating a list of candidates. Both entry points
 * validate their configuration, build the list on the calling thread, one by expansion and one by
 * random draws, and pass it to evaluate_rank_refit. That step takes the folds once, runs
 * evaluate_candidate for each candidate on the pool, ranks the outcomes and refits the winner.
 * Tasks share the folds, data and scorer read-only and write to separate slots.
 */
#include "ml/model_selection/search.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>

#include "ml/core/checks.hpp"
#include "ml/core/pool.hpp"
#include "ml/core/rng.hpp"
#include "ml/core/stable_sort.hpp"
#include "ml/model_selection/cross_validate.hpp"

namespace quorvel::ml::model_selection {
namespace {

Result<metrics::Scorer, MlError> check_inputs(const DynEstimator* estimator, const CvSplitter* cv, MatrixView x,
                                              VectorView y, std::string_view scoring) {
  // Both pointers are tested here because the callers dereference them later without another
  // check.
  if (estimator == nullptr) return Err(MlError::invalid_input("search has no estimator"));
  if (cv == nullptr) return Err(MlError::invalid_input("search has no cv splitter"));
  QV_TRY(check_consistent_length(x, y));
  return metrics::get_scorer(scoring);
}

// Steps shared by both searches once the candidates are known: folds once,
// every candidate on the pool, the lowest failure, ranking and refit.
Result<SearchResult, MlError> evaluate_rank_refit(const DynEstimator& template_estimator, const CvSplitter& cv,
                                                  std::vector<ParamMap> candidates, MatrixView x, VectorView y,
                                                  const metrics::Scorer& scorer) {
  const std::vector<double> targets = y.to_vector();
  // One set of folds serves the whole search, so all candidates are compared on the same rows.
  QV_TRY_ASSIGN(const Folds folds, cv.split(x.rows(), targets));

  std::vector<std::optional<Result<CandidateResult, MlError>>> slots(candidates.size());
  for_each_index(candidates.size(), [&](std::size_t i) {
    // Moving the candidate out is sound because only the task with index i touches it and the list
    // is not read again.
    slots[i].emplace(evaluate_candidate(template_estimator, std::move(candidates[i]), x, targets, folds, scorer));
  });
  SearchResult result;
  result.cv_results.reserve(slots.size());
  for (auto& slot : slots) {
    if (!slot->ok()) return Err(std::move(*slot).error());
    result.cv_results.push_back(std::move(**slot));
  }

  // Indices are sorted rather than the results, so cv_results stays in candidate order and only
  // the ranks show the outcome.
  std::vector<std::size_t> order(result.cv_results.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  const auto& rows = result.cv_results;
  // Means 0.7, NaN, 0.9, 0.7 sort to the indices 2, 0, 3, 1, so the candidates get ranks 2, 4, 1,
  // 3.
  detail::stable_sort(order, [&](std::size_t a, std::size_t b) {
    // Descending, NaN last: nan_last_less with the sides exchanged would put
    // NaN first, so NaN is tested here explicitly.
    const double ma = rows[a].mean_test_score;
    const double mb = rows[b].mean_test_score;
    if (std::isnan(ma)) return false;
    return std::isnan(mb) || ma > mb;
  });
  for (std::size_t i = 0; i < order.size(); ++i) result.cv_results[order[i]].rank = i + 1;

  // Needs at least one candidate, which both callers ensure. If every mean is NaN, candidate 0
  // wins.
  result.best_index = order.front();
  result.best_params = result.cv_results[result.best_index].params;
  result.best_score = result.cv_results[result.best_index].mean_test_score;
  QV_TRY_ASSIGN(const auto best, template_estimator.with_params(result.best_params));
  QV_TRY_ASSIGN(result.best_model, best->fit(x, targets, FitOptions{}));
  return result;
}

}  // namespace

std::vector<ParamMap> expand_grid(const ParamGrid& grid) {
  // The single empty map is the seed that each name multiplies: names with 3 and 2 values grow the
  // list from 1 to 3 to 6. A name without values empties the list, and it stays empty for the
  // names after it.
  std::vector<ParamMap> candidates(1);
  for (const auto& [name, values] : grid) {
    std::vector<ParamMap> next;
    next.reserve(candidates.size() * values.size());
    for (const ParamMap& base : candidates) {
      for (const ParamValue& value : values) {
        ParamMap m = base;
        m.insert_or_assign(name, value);
        next.push_back(std::move(m));
      }
    }
    candidates = std::move(next);
  }
  return candidates;
}

Result<std::vector<double>, MlError> candidate_fold_scores(const DynEstimator& estimator, MatrixView x, VectorView y,
                                                           const Folds& folds, const metrics::Scorer& scorer) {
  std::vector<double> scores;
  scores.reserve(folds.size());
  for (const Fold& fold : folds) {
    // A failing fold ends this candidate at once, and its later folds are not fitted.
    QV_TRY_ASSIGN(double s, evaluate_fold(estimator, x, y, scorer, fold));
    scores.push_back(s);
  }
  return scores;
}

Result<CandidateResult, MlError> evaluate_candidate(const DynEstimator& template_estimator, ParamMap params,
                                                    MatrixView x, VectorView y, const Folds& folds,
                                                    const metrics::Scorer& scorer) {
  // The parameters are read here before they are moved into the result below.
  QV_TRY_ASSIGN(const auto estimator, template_estimator.with_params(params));
  QV_TRY_ASSIGN(const std::vector<double> scores, candidate_fold_scores(*estimator, x, y, folds, scorer));
  CandidateResult out;
  out.params = std::move(params);
  if (scores.empty()) return out;
  double m = 0.0;
  double s = 0.0;
  for (std::size_t i = 0; i < scores.size(); ++i) {
    // Running mean and sum of squared deviations. Scores 1 and 3 give d = 1, m = 1, s = 0, then d
    // = 2, m = 2, s = 2, so the deviation is sqrt(2 / 2) = 1.
    const double d = scores[i] - m;
    m += d / static_cast<double>(i + 1);
    s = std::fma(scores[i] - m, d, s);
  }
  // The reported mean is the plain sum over the count, not m, whose last bits may differ through
  // its different rounding.
  out.mean_test_score = std::accumulate(scores.begin(), scores.end(), 0.0) / static_cast<double>(scores.size());
  out.std_test_score = std::sqrt(s / static_cast<double>(scores.size()));
  return out;
}

Result<SearchResult, MlError> grid_search_fit(const GridSearchConfig& config, MatrixView x, VectorView y) {
  QV_TRY_ASSIGN(const metrics::Scorer scorer, check_inputs(config.estimator.get(), config.cv.get(), x, y, config.scoring));
  std::vector<ParamMap> candidates = expand_grid(config.param_grid);
  if (candidates.empty()) return Err(MlError::invalid_input("param_grid is empty"));
  return evaluate_rank_refit(*config.estimator, *config.cv, std::move(candidates), x, y, scorer);
}

Result<SearchResult, MlError> randomized_search_fit(const RandomizedSearchConfig& config, MatrixView x,
                                                    VectorView y) {
  QV_TRY_ASSIGN(const metrics::Scorer scorer, check_inputs(config.estimator.get(), config.cv.get(), x, y, config.scoring));
  // A name with no values has nothing to draw: refused as the grid refuses it.
  for (const auto& entry : config.param_distributions) {
    if (entry.second.empty()) return Err(MlError::invalid_input("param_grid is empty"));
  }
  MlRng rng = make_rng(config.random_state);
  std::vector<ParamMap> candidates;
  // The reservation stops at 65536 entries so that a huge n_iter does not claim its memory up
  // front; the vector still grows past that.
  candidates.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(config.n_iter, 1u << 16)));
  for (std::uint64_t c = 0; c < config.n_iter; ++c) {
    ParamMap candidate;
    for (const auto& [name, values] : config.param_distributions) {
      // The top 53 bits fit a double exactly, so u lies in [0, 1). Each name uses one draw, even
      // with a single value, so adding a name changes the draws that follow it.
      const double u = static_cast<double>(rng.next_u64() >> 11) * 0x1p-53;
      // With 4 values, u = 0.6 gives floor(2.4) = 2. The modulo keeps the index in range and needs
      // the non-empty lists checked above. Draws are independent, so a combination can occur
      // twice.
      const std::size_t i = saturating_to_size(std::floor(u * static_cast<double>(values.size()))) % values.size();
      candidate.insert_or_assign(name, values[i]);
    }
    candidates.push_back(std::move(candidate));
  }
  if (candidates.empty()) return Err(MlError::invalid_input("param_distributions produced no samples"));
  return evaluate_rank_refit(*config.estimator, *config.cv, std::move(candidates), x, y, scorer);
}

}  // namespace quorvel::ml::model_selection
