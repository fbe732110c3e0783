/*
 * Fits and queries two-layer stacks of decision trees. check_and_split validates the input and
 * makes the folds; fit_layers then gives each base estimator's out-of-fold predictions, plus base
 * trees refitted on all rows. The final tree is trained on those out-of-fold columns, while
 * prediction feeds it the refitted trees' answers. Both paths go through meta_features, so the
 * final tree meets the same column layout when fitting and when predicting.
 */
#include "ml/ensemble/stacking.hpp"

#include <algorithm>
#include <span>
#include <string>
#include <string_view>

#include "ml/core/checks.hpp"
#include "ml/ensemble/members.hpp"
#include "ml/model_selection/splitters.hpp"

namespace quorvel::ml::ensemble {
namespace {

Result<model_selection::Folds, MlError> check_and_split(std::string_view name, const StackingParams& params,
                                                        MatrixView x, VectorView y) {
  QV_TRY(check_consistent_length(x, y));
  QV_TRY(check_target(y));
  if (params.estimators.empty()) {
    return Err(MlError::invalid_input(std::string(name) + " requires at least one base estimator"));
  }
  // Must come before the cast to unsigned below, where a negative cv would turn into a huge fold
  // count.
  if (params.cv < 2) return Err(MlError::invalid_parameter("cv", "must be >= 2"));
  const std::size_t n = x.rows();
  if (n < 2) return Err(MlError::invalid_input(std::string(name) + " requires at least 2 samples"));
  // Three rows with cv = 5 give 3 folds of one test row each. The checks above keep the result at
  // 2 or more, so no fold has an empty training part.
  const auto splits = std::min<std::uint64_t>(n, static_cast<std::uint64_t>(params.cv));
  model_selection::KFoldConfig folds;
  folds.n_splits = splits;
  return model_selection::kfold_split(folds, n);
}

struct Rows {
  Matrix x;
  std::vector<double> y;
};

Rows gather(MatrixView x, VectorView y, std::span<const std::size_t> rows) {
  Rows out{Matrix(rows.size(), x.cols()), std::vector<double>(rows.size())};
  // Features and target of output row i both come from rows[i], which keeps them paired.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    for (std::size_t j = 0; j < x.cols(); ++j) out.x(i, j) = x(rows[i], j);
    out.y[i] = y[rows[i]];
  }
  return out;
}

// The meta-features: columns 0 .. B - 1 from `column(j)`, then X with
// passthrough.
Matrix meta_features(MatrixView x, std::size_t b, bool passthrough, const std::vector<std::vector<double>>& columns) {
  // Three base estimators over 10 columns give a width of 13 with passthrough and 3 without.
  const std::size_t width = b + (passthrough ? x.cols() : 0);
  Matrix out(x.rows(), width);
  for (std::size_t j = 0; j < b; ++j) {
    for (std::size_t r = 0; r < x.rows(); ++r) out(r, j) = columns[j][r];
  }
  if (passthrough) {
    for (std::size_t r = 0; r < x.rows(); ++r) {
      for (std::size_t j = 0; j < x.cols(); ++j) out(r, b + j) = x(r, j);
    }
  }
  return out;
}

// The whole fit of either kind; FitTree(spec, X, y) fits one tree.
template <class Tree, class FitTree>
Result<std::vector<Tree>, MlError> fit_layers(const StackingParams& params, const model_selection::Folds& folds,
                                              MatrixView x, VectorView y, FitTree&& fit_tree,
                                              std::vector<std::vector<double>>& out_of_fold) {
  const std::size_t b = params.estimators.size();
  // One column per estimator, indexed by original row. The zeros are placeholders: k-fold puts
  // each row in exactly one test part, so each entry is overwritten once.
  out_of_fold.assign(b, std::vector<double>(x.rows(), 0.0));
  // A tree's only errors come from its record, the same on every fold, so
  // fitting fold by fold meets the first one a spec-by-spec order would.
  for (const model_selection::Fold& fold : folds) {
    // Copied once per fold and shared by all the estimators fitted on it.
    const Rows train = gather(x, y, fold.train);
    const Rows test = gather(x, y, fold.test);
    for (std::size_t j = 0; j < b; ++j) {
      // This tree lives only long enough to answer for the rows it was not trained on; it is not
      // among the returned models.
      QV_TRY_ASSIGN(const Tree tree, fit_tree(params.estimators[j], train.x, train.y));
      QV_TRY_ASSIGN(const std::vector<double> p, tree.predict(test.x));
      // Scatters the answers back to original row numbers: with test rows {4, 5}, p[0] goes to row
      // 4 and p[1] to row 5.
      for (std::size_t i = 0; i < fold.test.size(); ++i) out_of_fold[j][fold.test[i]] = p[i];
    }
  }
  // The models kept for prediction are fitted again on all rows, in the order of
  // params.estimators, so base[j] answers for the same meta column j that out_of_fold[j] filled
  // during the fit.
  std::vector<Tree> base;
  base.reserve(b);
  for (const TreeSpec& spec : params.estimators) {
    QV_TRY_ASSIGN(Tree tree, fit_tree(spec, x, y));
    base.push_back(std::move(tree));
  }
  return base;
}

// Builds the final tree's input for new rows from the refitted base trees, one column per tree in
// base order.
template <class Tree>
Result<Matrix, MlError> predict_meta(MatrixView x, std::size_t n_features, bool passthrough,
                                     const std::vector<Tree>& base) {
  // The width must match exactly because passthrough copies every column of x: a surplus one would
  // widen the meta matrix beyond what the final tree was fitted on.
  QV_TRY(detail::check_exact_width(n_features, x));
  std::vector<std::vector<double>> columns;
  columns.reserve(base.size());
  for (const Tree& tree : base) {
    QV_TRY_ASSIGN(std::vector<double> p, tree.predict(x));
    columns.push_back(std::move(p));
  }
  return meta_features(x, base.size(), passthrough, columns);
}

Result<tree::FittedDecisionTreeRegressor, MlError> fit_regressor_tree(const TreeSpec& spec, MatrixView x,
                                                                     VectorView y) {
  return tree::fit_decision_tree_regressor({spec.max_depth, spec.min_samples_split, 1}, x, y);
}

Result<tree::FittedDecisionTreeClassifier, MlError> fit_classifier_tree(const TreeSpec& spec, MatrixView x,
                                                                       VectorView y) {
  return tree::fit_decision_tree_classifier({spec.max_depth, spec.min_samples_split}, x, y);
}

}  // namespace

Result<std::vector<double>, MlError> FittedStackingRegressor::predict(MatrixView x) const {
  // passthrough is stored with the model since the final tree's columns depend on it; changing it
  // after the fit would no longer match that tree.
  QV_TRY_ASSIGN(const Matrix meta, predict_meta(x, n_features, passthrough, base_models));
  return final_model.predict(meta);
}

Result<std::vector<double>, MlError> FittedStackingClassifier::predict(MatrixView x) const {
  QV_TRY_ASSIGN(const Matrix meta, predict_meta(x, n_features, passthrough, base_models));
  return final_model.predict(meta);
}

Result<double, MlError> FittedStackingClassifier::score(MatrixView x, VectorView y) const {
  QV_TRY_ASSIGN(const auto predictions, predict(x));
  return kit::accuracy(predictions, y);
}

Result<FittedStackingRegressor, MlError> fit_stacking_regressor(const StackingParams& params, MatrixView x,
                                                                VectorView y) {
  QV_TRY_ASSIGN(const auto folds, check_and_split("StackingRegressor", params, x, y));
  std::vector<std::vector<double>> out_of_fold;
  QV_TRY_ASSIGN(auto base, fit_layers<tree::FittedDecisionTreeRegressor>(params, folds, x, y, fit_regressor_tree,
                                                                         out_of_fold));
  // Built from out_of_fold, not from the refitted base trees: those have already seen each row's
  // target, and their answers on the training rows would look better to the final tree than they
  // will on new data.
  const Matrix meta = meta_features(x, base.size(), params.passthrough, out_of_fold);
  QV_TRY_ASSIGN(auto final_model, fit_regressor_tree(params.final_estimator, meta, y));
  FittedStackingRegressor out{std::move(base), std::move(final_model), x.cols(), params.passthrough};
  return out;
}

// Follows the regressor's steps with classification trees. A base tree adds a single column
// holding its predicted label as a number, not one column per class, so the final tree splits on
// label values.
Result<FittedStackingClassifier, MlError> fit_stacking_classifier(const StackingParams& params, MatrixView x,
                                                                  VectorView y) {
  QV_TRY_ASSIGN(const auto folds, check_and_split("StackingClassifier", params, x, y));
  kit::ClassList classes = kit::ClassList::of_labels(y);
  std::vector<std::vector<double>> out_of_fold;
  QV_TRY_ASSIGN(auto base, fit_layers<tree::FittedDecisionTreeClassifier>(params, folds, x, y, fit_classifier_tree,
                                                                          out_of_fold));
  const Matrix meta = meta_features(x, base.size(), params.passthrough, out_of_fold);
  QV_TRY_ASSIGN(auto final_model, fit_classifier_tree(params.final_estimator, meta, y));
  FittedStackingClassifier out{std::move(base), std::move(classes), std::move(final_model), x.cols(),
                               params.passthrough};
  return out;
}

}  // namespace quorvel::ml::ensemble
