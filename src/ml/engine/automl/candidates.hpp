// The candidate tables of the automated model search: five classifiers and
// six regressors, each with its starting settings and the small grid the
// search tries, in the order the search visits them.
//
//   classification                     grid
//   LogisticRegression                 C: 0.01, 0.1, 1.0, 10.0
//   DecisionTreeClassifier             max_depth: 3, 5, 10, 20
//   RandomForestClassifier             n_estimators: 50, 100; max_depth: 5, 10
//   KNeighborsClassifier               n_neighbors: 3, 5, 7
//   GaussianNB                         none (evaluated once)
//
//   regression
//   LinearRegression                   none
//   Ridge                              alpha: 0.01, 0.1, 1.0, 10.0
//   ElasticNet                         alpha: 0.01, 0.1, 1.0; l1_ratio: 0.1, 0.5, 0.9
//   DecisionTreeRegressor              max_depth: 3, 5, 10, 20
//   RandomForestRegressor              n_estimators: 50, 100; max_depth: 5, 10
//   KNeighborsRegressor                n_neighbors: 3, 5, 7
//
// Counts in a grid are Int, reals Float. Every candidate starts from its
// estimator's own defaults (logistic C 1.0 / 100 iterations, ridge alpha
// 1.0, elastic net alpha 1.0 / l1_ratio 0.5 / 1000 iterations, unlimited
// trees splitting from 2 rows, forests of 100 unseeded trees, 5 neighbours,
// var_smoothing 1e-9) and is the library's own estimator, whose get_params /
// with_params are the search's, except the forests: the library's forest
// reads only n_estimators, while the search also varies max_depth, so the
// forest candidates read n_estimators and max_depth (Int a limit, None
// unlimited) and still report n_estimators and oob_score only.
//
// `max_estimators` keeps the first N entries (0 keeps none; N at or above
// the table's length keeps all). Tables are built afresh for every call.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ml/core/estimator.hpp"
#include "ml/model_selection/search.hpp"

namespace quorvel::ml::engine {

struct AutoMlCandidate {
  // The estimator's class name.
  std::string name;
  std::shared_ptr<const DynEstimator> estimator;
  model_selection::ParamGrid param_grid;
};

std::vector<AutoMlCandidate> classification_candidates(std::optional<std::size_t> max_estimators = std::nullopt);
std::vector<AutoMlCandidate> regression_candidates(std::optional<std::size_t> max_estimators = std::nullopt);

}  // namespace quorvel::ml::engine
