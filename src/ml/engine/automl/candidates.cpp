/*
 * Builds the model tables that an automated search walks, pairing a name, a default-constructed
 * estimator and a parameter grid in each row. Both public functions append their rows in visiting
 * order through one helper and then cut the tail, so the full table is built even when a small cap
 * is given. Forests enter through an adapter defined here, which lets a grid change their depth;
 * the other rows use library estimator types directly.
 */
#include "ml/engine/automl/candidates.hpp"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <utility>

#include "ml/ensemble/estimators.hpp"
#include "ml/linear/estimators.hpp"
#include "ml/neighbors/estimators.hpp"
#include "ml/probabilistic/adapter.hpp"
#include "ml/probabilistic/naive_bayes_estimators.hpp"
#include "ml/tree/estimators.hpp"

namespace quorvel::ml::engine {
namespace {

using model_selection::ParamGrid;

// A forest as the search sees it: the library forest's fit, fitted model and
// reported parameters, with max_depth readable as well.
template <class Traits>
class ForestCandidate final : public DynEstimator {
 public:
  using Params = typename Traits::Params;

  ForestCandidate() = default;
  explicit ForestCandidate(Params params) : params_(std::move(params)) {}

  // Trains with the stored params; an error from Traits::fit returns before the wrapper is made.
  // The fit options are ignored.
  Result<std::unique_ptr<DynFittedModel>, MlError> fit(MatrixView x, VectorView y,
                                                       const FitOptions& /*options*/) const override {
    QV_TRY_ASSIGN(auto fitted, Traits::fit(params_, x, y));
    return std::unique_ptr<DynFittedModel>(
        std::make_unique<ensemble::FittedEnsembleModel<typename Traits::Fitted>>(std::move(fitted)));
  }
  // A depth set through with_params does not show in this map, so feeding the map to a fresh
  // candidate loses it; clone_box keeps it.
  ParamMap get_params() const override { return ensemble::get_params(params_); }
  Result<std::unique_ptr<DynEstimator>, MlError> with_params(const ParamMap& map) const override {
    // Works on a copy in two steps: the library helper applies the map to params_, then max_depth
    // is read from the same map on top. For {n_estimators: 50, max_depth: 5} the second step
    // supplies the 5, and this object stays unchanged.
    Params changed = ensemble::with_params(params_, map);
    ParamReader(map).optional_count("max_depth", changed.max_depth);
    return std::unique_ptr<DynEstimator>(std::make_unique<ForestCandidate>(std::move(changed)));
  }
  std::unique_ptr<DynEstimator> clone_box() const override { return std::make_unique<ForestCandidate>(*this); }
  EstimatorKind kind() const override { return Traits::kind; }

 private:
  Params params_;
};

std::vector<ParamValue> ints(std::initializer_list<std::int64_t> values) {
  std::vector<ParamValue> out;
  for (std::int64_t v : values) out.push_back(ParamValue::integer(v));
  return out;
}

std::vector<ParamValue> reals(std::initializer_list<double> values) {
  std::vector<ParamValue> out;
  for (double v : values) out.push_back(ParamValue::real(v));
  return out;
}

// Estimator must be named by the caller, since no argument can deduce it, and must be
// default-constructible. Copying a row copies the shared pointer, not the estimator, and the
// pointee is const, so variants have to come from with_params.
template <class Estimator>
AutoMlCandidate candidate(std::string name, ParamGrid grid) {
  return AutoMlCandidate{std::move(name), std::make_shared<const Estimator>(), std::move(grid)};
}

// The size test comes before the iterator arithmetic because begin() + 10 on a five-row table
// would run past the end. A cap of 2 on five rows erases rows 2 to 4, counted from 0.
void keep_first(std::vector<AutoMlCandidate>& table, std::optional<std::size_t> max_estimators) {
  if (max_estimators && *max_estimators < table.size()) {
    table.erase(table.begin() + static_cast<std::ptrdiff_t>(*max_estimators), table.end());
  }
}

}  // namespace

// Row order decides what a cap keeps: 3 leaves logistic regression, the decision tree and the
// random forest.
std::vector<AutoMlCandidate> classification_candidates(std::optional<std::size_t> max_estimators) {
  std::vector<AutoMlCandidate> table;
  table.push_back(candidate<linear::LinearEstimator<linear::LogisticRegressionParams>>(
      "LogisticRegression", {{"C", reals({0.01, 0.1, 1.0, 10.0})}}));
  table.push_back(candidate<tree::DecisionTreeClassifierEstimator>("DecisionTreeClassifier",
                                                                   {{"max_depth", ints({3, 5, 10, 20})}}));
  // Two values for each of two keys make 2 x 2 = 4 combinations when crossed.
  table.push_back(candidate<ForestCandidate<ensemble::RandomForestClassifierTraits>>(
      "RandomForestClassifier", {{"n_estimators", ints({50, 100})}, {"max_depth", ints({5, 10})}}));
  table.push_back(candidate<neighbors::NeighborsEstimator<neighbors::KNeighborsClassifierParams>>(
      "KNeighborsClassifier", {{"n_neighbors", ints({3, 5, 7})}}));
  table.push_back(candidate<probabilistic::FamilyEstimator<probabilistic::GaussianNBFamily>>("GaussianNB", {}));
  keep_first(table, max_estimators);
  return table;
}

// A cap of 3 leaves only the linear models here; the first tree is the fourth row.
std::vector<AutoMlCandidate> regression_candidates(std::optional<std::size_t> max_estimators) {
  std::vector<AutoMlCandidate> table;
  table.push_back(candidate<linear::LinearEstimator<linear::LinearRegressionParams>>("LinearRegression", {}));
  table.push_back(
      candidate<linear::LinearEstimator<linear::RidgeParams>>("Ridge", {{"alpha", reals({0.01, 0.1, 1.0, 10.0})}}));
  // The largest grid of the table when crossed: 3 alphas x 3 ratios = 9 combinations.
  table.push_back(candidate<linear::LinearEstimator<linear::ElasticNetParams>>(
      "ElasticNet", {{"alpha", reals({0.01, 0.1, 1.0})}, {"l1_ratio", reals({0.1, 0.5, 0.9})}}));
  table.push_back(candidate<tree::DecisionTreeRegressorEstimator>("DecisionTreeRegressor",
                                                                  {{"max_depth", ints({3, 5, 10, 20})}}));
  table.push_back(candidate<ForestCandidate<ensemble::RandomForestRegressorTraits>>(
      "RandomForestRegressor", {{"n_estimators", ints({50, 100})}, {"max_depth", ints({5, 10})}}));
  table.push_back(candidate<neighbors::NeighborsEstimator<neighbors::KNeighborsRegressorParams>>(
      "KNeighborsRegressor", {{"n_neighbors", ints({3, 5, 7})}}));
  keep_first(table, max_estimators);
  return table;
}

}  // namespace quorvel::ml::engine
