// The automated model search: a cross-validated grid search over each
// candidate of a table (candidates.hpp), one candidate after the other, the
// results ranked by their best score.
//
//   AutoMlResult r = *AutoMl::regress(x, y, AutoMlConfig{.max_trials = 10});
//   r.rankings[0].estimator_name;  // the best candidate
//
// Entry points: check_consistent_length(x, y); the scoring (the config's, or
// "accuracy" / "r2"); the table cut to max_estimators; then run_search.
//
// run_search, in order:
//   1. no candidates: InvalidInput "no candidate estimators available —
//      enable the required features";
//   2. the folds are split once (KFold of cv_folds, shuffled, seeded with
//      random_state) so that a cv_folds below 2 or above the rows reaches the
//      caller as the splitter's own Message ("n_splits must be >= 2, got 1")
//      instead of skipping every candidate;
//   3. per candidate, before it starts: the time budget (elapsed >= budget:
//      INFO "AutoML: time budget exceeded, stopping"), then the trial limit
//      (trials started >= max_trials: INFO "AutoML: trial limit reached,
//      stopping"); either ends the loop and sets early_stop. Its grid's
//      combinations (an empty value list counting 1, saturating) are counted
//      before it runs, so a candidate that fails still counts and the last
//      one started may pass the limit. A running grid search is never cut;
//   4. a failing grid search is WARN "AutoML: estimator failed, skipping"
//      (fields estimator, error) and the loop goes on;
//   5. no result: InvalidInput "all candidate estimators failed — check data
//      quality and scoring metric" (also when the budget or the limit
//      stopped the loop before any candidate ran);
//   6. rankings: stable, descending best score, a NaN score after every
//      number, equal scores (and NaNs) in candidate order; ranks 1 .. n.
//
// Events have the target "quorvel_ml::engine::automl". Each grid search
// spreads its fits over the shared pool and forms its scores in fold order,
// so rankings do not depend on the thread count. No state survives a call;
// concurrent searches share nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "ml/core/estimator.hpp"
#include "ml/core/matrix.hpp"
#include "ml/core/ml_error.hpp"
#include "ml/engine/automl/candidates.hpp"

namespace quorvel::ml::engine {

struct AutoMlConfig {
  // Absent: "accuracy" (classify) or "r2" (regress).
  std::optional<std::string> scoring = std::nullopt;
  std::uint64_t cv_folds = 5;
  std::optional<std::size_t> max_estimators = std::nullopt;
  // Seeds the shuffling of the folds only.
  std::optional<std::uint64_t> random_state = std::nullopt;
  std::optional<double> time_budget_secs = std::nullopt;
  // Parameter combinations started.
  std::optional<std::uint64_t> max_trials = std::nullopt;
};

struct EstimatorRanking {
  std::string estimator_name;
  ParamMap best_params;
  double best_score = 0.0;
  std::uint64_t rank = 0;
};

struct AutoMlResult {
  std::vector<EstimatorRanking> rankings;  // best first
  std::string best_estimator_name;
  double best_score = 0.0;
  std::string scoring;
  double elapsed_secs = 0.0;
  // The budget or the limit ended the loop before every candidate was tried.
  bool early_stop = false;
  // The best candidate refitted on all rows, for engine callers; the Python
  // face does not hand it out.
  std::unique_ptr<DynFittedModel> best_model;
};

class AutoMl {
 public:
  static Result<AutoMlResult, MlError> classify(MatrixView x, VectorView y, const AutoMlConfig& config = {});
  static Result<AutoMlResult, MlError> regress(MatrixView x, VectorView y, const AutoMlConfig& config = {});
};

// The search loop both entry points share.
Result<AutoMlResult, MlError> run_search(MatrixView x, VectorView y, const std::vector<AutoMlCandidate>& candidates,
                                         const std::string& scoring, const AutoMlConfig& config);

}  // namespace quorvel::ml::engine
