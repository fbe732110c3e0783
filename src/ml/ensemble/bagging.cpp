/*
 * Fits bagged trees and turns their outputs into predictions. A fit first settles draw sizes and
 * seeds in a plan, then a shared template draws rows and columns for a member, copies them into a
 * small matrix and hands it to a callback that fits the regressor or classifier tree. Members
 * share the plan and the training data read-only and draw from generators of their own, so they
 * can run in parallel. Prediction checks the matrix width, then averages the trees or converts
 * their vote shares to labels.
 */
#include "ml/ensemble/bagging.hpp"

#include <algorithm>

#include "ml/core/checks.hpp"
#include "ml/core/rng.hpp"
#include "ml/ensemble/kit/member_runner.hpp"
#include "ml/ensemble/members.hpp"

namespace quorvel::ml::ensemble {
namespace {

// Settled before members run and read-only afterwards; the length of seeds is the number of
// members.
struct Plan {
  std::vector<std::uint64_t> seeds;
  std::size_t n_draw = 0;  // rows per member
  std::size_t k = 0;       // columns per member
  bool bootstrap = true;
  std::optional<std::int64_t> max_depth;
};

Result<Plan, MlError> plan_bagging(const BaggingParams& params, MatrixView x) {
  QV_TRY_ASSIGN(const auto counts, detail::check_member_counts(params.n_estimators, params.max_depth, 2));
  QV_TRY(check_not_nan("max_samples", params.max_samples));
  QV_TRY(check_not_nan("max_features", params.max_features));
  const std::size_t n = x.rows(), d = x.cols();
  Plan plan;
  plan.bootstrap = params.bootstrap;
  // With 10 rows, max_samples 0.25 gives 2.5, rounded to 3.
  const std::size_t n_draw = kit::rounded_count(static_cast<double>(n) * params.max_samples);
  // Drawing without replacement cannot yield more than n distinct rows, so 1.5 over 10 rows gives
  // 10, while bootstrap keeps 15.
  plan.n_draw = params.bootstrap ? n_draw : std::min(n, n_draw);
  const std::size_t k_draw = kit::rounded_count(static_cast<double>(d) * params.max_features);
  // A max_features of 0 still leaves one column; the outer min brings k back to 0 when x has no
  // columns.
  plan.k = std::min(d, std::max<std::size_t>(1, k_draw));
  QV_TRY(check_dense_size(plan.n_draw, std::max<std::size_t>(plan.k, 1)));
  plan.max_depth = counts.max_depth;
  plan.seeds = kit::member_seeds(params.random_state, counts.n_estimators);
  return plan;
}

template <class Tree, class FitTree>
Result<std::vector<BaggedTree<Tree>>, MlError> fit_members(MatrixView x, VectorView y, const Plan& plan,
                                                           FitTree&& fit_tree) {
  const std::size_t n = x.rows(), d = x.cols();
  auto results = kit::run_members<Result<BaggedTree<Tree>, MlError>>(
      plan.seeds.size(), [&](std::size_t i) -> Result<BaggedTree<Tree>, MlError> {
        // Rows are drawn before columns from the same generator, so swapping the two draws would
        // change the model a seed gives.
        MlRng g(plan.seeds[i]);
        std::vector<std::size_t> rows;
        if (plan.bootstrap) {
          rows.resize(plan.n_draw);
          for (std::size_t& r : rows) r = static_cast<std::size_t>(kit::draw_row(g, n));
        } else {
          rows = shuffled_indices(g, n, plan.n_draw);
        }
        std::vector<std::size_t> columns = shuffled_indices(g, d, plan.k);
        // Built with one matrix row per drawn column; the transposed view below gives the fit
        // samples as rows again.
        const Matrix xm = detail::member_columns(x, rows, columns);
        const std::vector<double> ym = detail::member_targets(y, rows);
        QV_TRY_ASSIGN(Tree fitted, fit_tree(xm.view().transposed(), ym));
        // The tree numbers features by position in the draw, so the columns travel with it: after
        // drawing {4, 1}, a split on feature 0 reads column 4 of x.
        return BaggedTree<Tree>{std::move(columns), std::move(fitted)};
      });
  std::vector<BaggedTree<Tree>> members;
  members.reserve(results.size());
  for (std::size_t i = 0; i < results.size(); ++i) {
    // Scanning in member order reports the lowest failed index, whichever member finished first.
    if (!results[i].ok()) return Err(detail::member_failure("bagged tree", i, "failed", results[i].error()));
    members.push_back(std::move(*results[i]));
  }
  return members;
}

}  // namespace

Result<std::vector<double>, MlError> FittedBaggingRegressor::predict(MatrixView x) const {
  QV_TRY(detail::check_predict_width(n_features, x));
  return detail::mean_prediction(x, estimators);
}

Result<std::vector<double>, MlError> FittedBaggingClassifier::predict(MatrixView x) const {
  QV_TRY(detail::check_predict_width(n_features, x));
  return detail::labels_of_votes(detail::vote_shares(x, estimators, classes), classes);
}

Result<FittedBaggingRegressor, MlError> fit_bagging_regressor(const BaggingParams& params, MatrixView x, VectorView y) {
  QV_TRY(check_consistent_length(x, y));
  QV_TRY(check_target(y));
  QV_TRY_ASSIGN(const Plan plan, plan_bagging(params, x));
  const tree::DecisionTreeRegressorParams member{plan.max_depth, 2, 1};
  FittedBaggingRegressor out;
  QV_TRY_ASSIGN(out.estimators, fit_members<tree::FittedDecisionTreeRegressor>(
                                    x, y, plan, [&](MatrixView xm, const std::vector<double>& ym) {
                                      return tree::fit_decision_tree_regressor(member, xm, ym);
                                    }));
  out.n_features = x.cols();
  return out;
}

Result<FittedBaggingClassifier, MlError> fit_bagging_classifier(const BaggingParams& params, MatrixView x,
                                                                VectorView y) {
  QV_TRY(check_consistent_length(x, y));
  QV_TRY(check_target(y));
  QV_TRY_ASSIGN(const Plan plan, plan_bagging(params, x));
  const tree::DecisionTreeClassifierParams member{plan.max_depth, 2};
  FittedBaggingClassifier out;
  // Taken from the full y, since a member's draw may miss a class.
  out.classes = kit::ClassList::of_labels(y);
  QV_TRY_ASSIGN(out.estimators, fit_members<tree::FittedDecisionTreeClassifier>(
                                    x, y, plan, [&](MatrixView xm, const std::vector<double>& ym) {
                                      return tree::fit_decision_tree_classifier(member, xm, ym);
                                    }));
  // The full width, not k, because feature_indices point into the original columns.
  out.n_features = x.cols();
  return out;
}

}  // namespace quorvel::ml::ensemble
