// The hyper-parameter searches: grid_search_fit tries every combination of a
// ParamGrid, randomized_search_fit a seeded draw of n_iter combinations; both
// score each candidate by cross-validation of one template estimator, rank
// the candidates and refit the best on all rows.
//
// Grid expansion: the Cartesian product over the names in ascending byte
// order, the last name varying fastest ({alpha: [0.1, 1], fit_intercept:
// [true, false]} gives (0.1, T), (0.1, F), (1, T), (1, F)); no names give one
// empty candidate (the template's own parameters); a name with no values
// gives InvalidInput "param_grid is empty".
//
// Random draws, all on the calling thread before any evaluation, from one
// make_rng(random_state): per candidate, per name in byte order with a
// non-empty list, u = (next_u64 >> 11) * 2^-53 and index floor(u * len)
// (saturating) mod len. A name with no values gives InvalidInput
// "param_grid is empty"; n_iter 0 then "param_distributions produced no
// samples".
//
// Checks, in order: estimator and cv set (InvalidInput "search has no
// estimator" / "search has no cv splitter"), check_consistent_length, get_scorer, the candidate list,
// then the splitter's refusal (its folds are taken once for all candidates).
// Every candidate is then evaluated whole (its folds one after another) as a
// pool task; after all have finished, the lowest failing candidate's error is
// returned. Scores are stored higher-is-better (negated for the neg_ scorers);
// mean and population standard deviation (Welford, fused multiply-add) in
// fold order, so results are bit-identical at any thread count.
//
// Ranking: stable, descending mean, equal means in candidate order, a NaN
// mean after every number (NaNs in candidate order); ranks 1 .. n. The refit
// (with_params of the best params, fit with default FitOptions) runs on the
// calling thread; its error is the search's.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "ml/core/estimator.hpp"
#include "ml/core/matrix.hpp"
#include "ml/core/ml_error.hpp"
#include "ml/metrics/ranking.hpp"
#include "ml/model_selection/splitters.hpp"

namespace quorvel::ml::model_selection {

// Name -> candidate values, names in ascending byte order, each list in the
// caller's order.
using ParamGrid = std::map<std::string, std::vector<ParamValue>, std::less<>>;

struct GridSearchConfig {
  std::string scoring = "r2";
  std::shared_ptr<const DynEstimator> estimator;
  std::shared_ptr<const CvSplitter> cv;
  ParamGrid param_grid;
};

struct RandomizedSearchConfig {
  std::string scoring = "r2";
  std::shared_ptr<const DynEstimator> estimator;
  std::shared_ptr<const CvSplitter> cv;
  ParamGrid param_distributions;
  std::uint64_t n_iter = 10;
  std::optional<std::uint64_t> random_state;
};

struct CandidateResult {
  ParamMap params;
  double mean_test_score = 0.0;
  double std_test_score = 0.0;
  std::uint64_t rank = 0;
};

struct SearchResult {
  std::vector<CandidateResult> cv_results;  // candidate order
  ParamMap best_params;
  double best_score = 0.0;
  std::size_t best_index = 0;
  std::unique_ptr<DynFittedModel> best_model;
};

Result<SearchResult, MlError> grid_search_fit(const GridSearchConfig& config, MatrixView x, VectorView y);
Result<SearchResult, MlError> randomized_search_fit(const RandomizedSearchConfig& config, MatrixView x,
                                                    VectorView y);

// The candidate list of a grid (possibly empty).
std::vector<ParamMap> expand_grid(const ParamGrid& grid);

// One candidate's fold scores (higher is better), folds one after another;
// the first failing fold's error.
Result<std::vector<double>, MlError> candidate_fold_scores(const DynEstimator& estimator, MatrixView x, VectorView y,
                                                           const Folds& folds, const metrics::Scorer& scorer);

// with_params of `params` on the template, then its fold scores' mean and
// population standard deviation (0.0 each for no folds); rank left 0.
Result<CandidateResult, MlError> evaluate_candidate(const DynEstimator& template_estimator, ParamMap params,
                                                    MatrixView x, VectorView y, const Folds& folds,
                                                    const metrics::Scorer& scorer);

}  // namespace quorvel::ml::model_selection
