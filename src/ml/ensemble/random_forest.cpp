/*
 * Fits forests of decision trees on bootstrap samples and predicts by averaging or voting. A fit
 * checks its input, then plan_forest settles the draw count, the column count and one seed per
 * member. fit_members runs the members in parallel; each draws its rows and columns from its own
 * generator, so the order in which tasks run cannot change a tree. The out-of-bag score and the
 * importances are taken from the finished trees just before these are moved into the result.
 */
#include "ml/ensemble/random_forest.hpp"

#include <algorithm>

#include "ml/core/checks.hpp"
#include "ml/core/rng.hpp"
#include "ml/ensemble/kit/member_runner.hpp"
#include "ml/ensemble/members.hpp"

namespace quorvel::ml::ensemble {
namespace {

// What every member of one fit shares.
struct ForestPlan {
  // One per member; fit_members takes the number of members from this length.
  std::vector<std::uint64_t> seeds;
  // Rows drawn per member. It can exceed the training row count, since a max_samples of 1.5 asks
  // for half as many draws again.
  std::size_t n_draw = 0;
  std::size_t k = 0;
  bool oob = false;
};

// One member's sample. rows keeps draw order and repeats, and columns keeps the order in which the
// tree numbers its features.
struct MemberDraws {
  std::vector<std::size_t> rows;
  std::vector<std::size_t> columns;
  std::vector<std::size_t> oob;
};

Result<ForestPlan, MlError> plan_forest(MatrixView x, const detail::MemberCounts& counts,
                                        const std::optional<std::int64_t>& max_features,
                                        std::optional<double> max_samples, std::optional<std::uint64_t> random_state,
                                        bool oob) {
  QV_TRY_ASSIGN(const auto columns, detail::check_optional_count("max_features", max_features));
  if (max_samples) {
    QV_TRY(check_not_nan("max_samples", *max_samples));
  }
  const std::size_t n = x.rows(), d = x.cols();
  ForestPlan plan;
  // The cap at d keeps shuffled_indices from being asked for more columns than exist. With d = 10
  // and max_features unset, ceil(sqrt(10)) gives k = 4; a max_features of 25 gives k = 10.
  plan.k = std::min(d, columns ? *columns : kit::sqrt_columns(d));
  // n = 5 with max_samples 0.5 is 2.5, which rounds to 3 draws.
  plan.n_draw = max_samples ? kit::rounded_count(static_cast<double>(n) * *max_samples) : n;
  // k can be 0 when max_features is 0; counting at least one column keeps n_draw itself bounded in
  // that case, as each member still allocates that many row indices and targets.
  QV_TRY(check_dense_size(plan.n_draw, std::max<std::size_t>(plan.k, 1)));
  plan.oob = oob;
  plan.seeds = kit::member_seeds(random_state, counts.n_estimators);
  return plan;
}

// Rows first, then columns, from the member's own generator.
MemberDraws draw_member(const ForestPlan& plan, std::size_t member, std::size_t n, std::size_t d) {
  MlRng g(plan.seeds[member]);
  MemberDraws out;
  out.rows.resize(plan.n_draw);
  // Empty unless out-of-bag rows are wanted, so each access to it must stay behind plan.oob.
  std::vector<bool> drawn(plan.oob ? n : 0, false);
  for (std::size_t& row : out.rows) {
    row = static_cast<std::size_t>(kit::draw_row(g, n));
    if (plan.oob) drawn[row] = true;
  }
  // Nothing here draws from g, so asking for the out-of-bag score leaves the member's rows and
  // columns for a given seed unchanged. With n = 5 and draws 3, 0, 3, 1, 4 only row 2 is out of
  // bag; the upward scan is what makes the list ascending.
  if (plan.oob) {
    for (std::size_t r = 0; r < n; ++r) {
      if (!drawn[r]) out.oob.push_back(r);
    }
  }
  out.columns = shuffled_indices(g, d, plan.k);
  return out;
}

// Counts how often each column was handed to a tree, not how much the tree's splits gained from
// it. Two trees given columns {0, 2} and {0, 1} with d = 3 count [2, 1, 1], hence shares [0.5,
// 0.25, 0.25]. When k is 0 nothing is counted and the shares stay 0.
template <class Tree>
std::vector<double> selection_shares(const std::vector<ForestTree<Tree>>& trees, std::size_t d) {
  std::vector<double> importances(d, 0.0);
  for (const auto& t : trees) {
    for (const std::size_t c : t.feature_indices) importances[c] += 1.0;
  }
  detail::normalise(importances);
  return importances;
}

// Each member's predictions of its out-of-bag rows, in member order.
template <class Tree>
std::vector<std::vector<double>> oob_predictions(MatrixView x, const std::vector<ForestTree<Tree>>& trees) {
  return kit::run_members<std::vector<double>>(trees.size(), [&](std::size_t i) {
    const auto& t = trees[i];
    std::vector<double> out(t.oob_indices.size());
    // x is the full training matrix: predict_row maps the tree's column numbers back through
    // feature_indices, so the member's own matrix need not be rebuilt.
    for (std::size_t j = 0; j < out.size(); ++j) out[j] = t.predict_row(x, t.oob_indices[j]);
    return out;
  });
}

// R^2 over the rows that at least one member left out. Each such row is averaged over just the
// members that left it out, so the divisor differs from row to row.
std::optional<double> oob_r2(MatrixView x, VectorView y,
                             const std::vector<ForestTree<tree::FittedDecisionTreeRegressor>>& trees) {
  const std::size_t n = x.rows();
  std::vector<double> sum(n, 0.0);
  std::vector<std::size_t> count(n, 0);
  const auto predictions = oob_predictions(x, trees);
  for (std::size_t i = 0; i < trees.size(); ++i) {
    for (std::size_t j = 0; j < predictions[i].size(); ++j) {
      // Prediction j of a member belongs to training row oob_indices[j], not to row j.
      sum[trees[i].oob_indices[j]] += predictions[i][j];
      ++count[trees[i].oob_indices[j]];
    }
  }
  // The mean is taken over the covered rows alone, so that ss_tot and ss_res describe the same set
  // of rows.
  double y_sum = 0.0;
  std::size_t seen = 0;
  for (std::size_t r = 0; r < n; ++r) {
    if (count[r] > 0) {
      y_sum += y[r];
      ++seen;
    }
  }
  if (seen == 0) return std::nullopt;
  const double y_mean = y_sum / static_cast<double>(seen);
  double ss_res = 0.0, ss_tot = 0.0;
  for (std::size_t r = 0; r < n; ++r) {
    if (count[r] == 0) continue;
    const double residual = y[r] - sum[r] / static_cast<double>(count[r]);
    ss_res += residual * residual;
    ss_tot += (y[r] - y_mean) * (y[r] - y_mean);
  }
  // Targets 1 and 3 with row means 1.5 and 2.5 give ss_res 0.5 and ss_tot 2, so 0.75. A single
  // covered row makes ss_tot 0, and the score is then 0.0 however close the prediction, which
  // avoids dividing by zero.
  return ss_tot == 0.0 ? 0.0 : 1.0 - ss_res / ss_tot;
}

std::optional<double> oob_accuracy(MatrixView x, VectorView y,
                                   const std::vector<ForestTree<tree::FittedDecisionTreeClassifier>>& trees,
                                   const kit::ClassList& classes) {
  const std::size_t n = x.rows(), k = classes.size();
  std::vector<double> votes(n * k, 0.0);
  // Set only when a vote lands on a class. Without it a row with no votes would still get a class
  // from the argmax over zeros and count as seen.
  std::vector<bool> flagged(n, false);
  const auto predictions = oob_predictions(x, trees);
  for (std::size_t i = 0; i < trees.size(); ++i) {
    for (std::size_t j = 0; j < predictions[i].size(); ++j) {
      const std::size_t row = trees[i].oob_indices[j];
      if (const auto c = classes.index_of(predictions[i][j])) {
        votes[row * k + *c] += 1.0;
        flagged[row] = true;
      }
    }
  }
  std::size_t seen = 0, correct = 0;
  for (std::size_t r = 0; r < n; ++r) {
    if (!flagged[r]) continue;
    ++seen;
    // Votes [2, 2, 1] pick index 1, the later of the tied classes.
    const std::size_t best = kit::later_wins_argmax(std::span<const double>(votes).subspan(r * k, k));
    // The comparison is with the target as passed in, within 1e-10, so a target of 1.5 does not
    // match a class of 1.
    if (std::abs(classes.values()[best] - y[r]) < 1e-10) ++correct;
  }
  if (seen == 0) return std::nullopt;
  return static_cast<double>(correct) / static_cast<double>(seen);
}

// Fits every member with fit_tree(member matrix, member targets) and gives
// them in member order, or the first failure.
template <class Tree, class FitTree>
Result<std::vector<ForestTree<Tree>>, MlError> fit_members(MatrixView x, VectorView y, const ForestPlan& plan,
                                                           std::string_view failure, FitTree&& fit_tree) {
  const std::size_t n = x.rows(), d = x.cols();
  auto results = kit::run_members<Result<ForestTree<Tree>, MlError>>(
      plan.seeds.size(), [&](std::size_t i) -> Result<ForestTree<Tree>, MlError> {
        // The draws depend on the plan and i alone, never on which thread runs the task or when.
        MemberDraws draws = draw_member(plan, i, n, d);
        const Matrix xm = detail::member_columns(x, draws.rows, draws.columns);
        const std::vector<double> ym = detail::member_targets(y, draws.rows);
        // A failure returns from this lambda only: it becomes member i's result while the other
        // members still run to their end.
        QV_TRY_ASSIGN(Tree fitted, fit_tree(xm.view().transposed(), ym));
        return ForestTree<Tree>{std::move(draws.columns), std::move(draws.oob), std::move(fitted)};
      });
  std::vector<ForestTree<Tree>> trees;
  trees.reserve(results.size());
  // Every member has finished by now, so the lowest failing index is reported whichever failed
  // first in time: if members 7 and 3 fail, the error names tree 3.
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (!results[i].ok()) return Err(detail::member_failure("tree", i, failure, results[i].error()));
    trees.push_back(std::move(*results[i]));
  }
  return trees;
}

}  // namespace

Result<std::vector<double>, MlError> FittedRandomForestRegressor::predict(MatrixView x) const {
  // Checked once for the whole matrix, because predict_row looks up training column numbers in x
  // without a test of its own.
  QV_TRY(detail::check_predict_width(n_features, x));
  return detail::mean_prediction(x, trees);
}

Result<Matrix, MlError> FittedRandomForestClassifier::vote_fractions(MatrixView x) const {
  QV_TRY(detail::check_predict_width(n_features, x));
  return detail::vote_shares(x, trees, classes);
}

Result<std::vector<double>, MlError> FittedRandomForestClassifier::predict(MatrixView x) const {
  // The width check happens inside vote_fractions, and its error passes through unchanged.
  QV_TRY_ASSIGN(const Matrix votes, vote_fractions(x));
  return detail::labels_of_votes(votes, classes);
}

Result<double, MlError> FittedRandomForestClassifier::score(MatrixView x, VectorView y) const {
  QV_TRY_ASSIGN(const auto predictions, predict(x));
  return kit::accuracy(predictions, y);
}

Result<FittedRandomForestRegressor, MlError> fit_random_forest_regressor(const RandomForestRegressorParams& params,
                                                                         MatrixView x, VectorView y) {
  QV_TRY(check_consistent_length(x, y));
  QV_TRY(check_target(y));
  QV_TRY_ASSIGN(const auto counts,
                detail::check_member_counts(params.n_estimators, params.max_depth, params.min_samples_split));
  QV_TRY_ASSIGN(const ForestPlan plan, plan_forest(x, counts, params.max_features, params.max_samples,
                                                   params.random_state, params.oob_score));
  const tree::DecisionTreeRegressorParams member{counts.max_depth, counts.min_samples_split, 1};
  QV_TRY_ASSIGN(auto trees, fit_members<tree::FittedDecisionTreeRegressor>(
                                x, y, plan, "failed to fit", [&](MatrixView xm, const std::vector<double>& ym) {
                                  return tree::fit_decision_tree_regressor(member, xm, ym);
                                }));
  FittedRandomForestRegressor out;
  // The score and the importances must be computed before trees is moved from below.
  if (plan.oob) out.oob_score = oob_r2(x, y, trees);
  out.feature_importances = selection_shares(trees, x.cols());
  out.trees = std::move(trees);
  out.max_features = plan.k;
  out.n_features = x.cols();
  return out;
}

Result<FittedRandomForestClassifier, MlError> fit_random_forest_classifier(
    const RandomForestClassifierParams& params, MatrixView x, VectorView y) {
  QV_TRY(check_consistent_length(x, y));
  QV_TRY(check_target(y));
  QV_TRY_ASSIGN(const auto counts,
                detail::check_member_counts(params.n_estimators, params.max_depth, params.min_samples_split));
  kit::ClassList classes = kit::ClassList::of_labels(y);
  // Without a max_samples parameter the plan falls back to n draws per member.
  QV_TRY_ASSIGN(const ForestPlan plan, plan_forest(x, counts, params.max_features, std::nullopt,
                                                   params.random_state, params.oob_score));
  const tree::DecisionTreeClassifierParams member{counts.max_depth, counts.min_samples_split};
  QV_TRY_ASSIGN(auto trees, fit_members<tree::FittedDecisionTreeClassifier>(
                                x, y, plan, "failed", [&](MatrixView xm, const std::vector<double>& ym) {
                                  return tree::fit_decision_tree_classifier(member, xm, ym);
                                }));
  FittedRandomForestClassifier out;
  // Needs both trees and classes intact, so it comes before either is moved into out.
  if (plan.oob) out.oob_score = oob_accuracy(x, y, trees, classes);
  out.feature_importances = selection_shares(trees, x.cols());
  out.trees = std::move(trees);
  out.classes = std::move(classes);
  out.max_features = plan.k;
  out.n_features = x.cols();
  return out;
}

}  // namespace quorvel::ml::ensemble
