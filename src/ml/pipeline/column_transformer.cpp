/*
 * Applies a separate transformer to each chosen set of columns and joins the dense outputs side by
 * side. Fitting goes in phases: resolve turns selectors into positions, members::fit_all fits the
 * entries, and one walk over the results gathers both the blocks and the fitted record.
 * FittedColumnTransformer::transform replays the stored positions without consulting names, so
 * later input must have its columns in the order used at fitting.
 */
#include "ml/pipeline/pipeline.hpp"

#include <string>
#include <utility>

#include "ml/pipeline/members.hpp"

namespace quorvel::ml::pipeline {

namespace {

// Turns a selector into column positions in the caller's order. Indices are checked against the
// width here because fit_transform then uses them to subscript selected, which does no checking of
// its own.
Result<std::vector<std::size_t>, MlError> resolve(const ColumnSelector& selector, const DataSet& x) {
  const std::size_t n = x.cols();
  if (const auto* by_index = std::get_if<ColumnSelector::ByIndex>(&selector.columns)) {
    for (std::size_t i : by_index->indices) {
      if (i >= n) {
        return Err(MlError::invalid_input("column index " + std::to_string(i) + " out of range (n_features=" +
                                          std::to_string(n) + ")"));
      }
    }
    return by_index->indices;
  }
  const auto& by_name = std::get<ColumnSelector::ByName>(selector.columns);
  const auto& names = x.feature_names();
  if (!names) return Err(MlError::invalid_input("ColumnSelector::ByName requires feature names in DataSet"));
  std::vector<std::size_t> out;
  out.reserve(by_name.names.size());
  for (const std::string& wanted : by_name.names) {
    // The value names->size() means not found, since no real position can equal it.
    std::size_t found = names->size();
    for (std::size_t c = 0; c < names->size(); ++c) {
      if ((*names)[c] == wanted) {
        found = c;
        break;
      }
    }
    if (found == names->size()) return Err(MlError::invalid_input("feature name '" + wanted + "' not found"));
    out.push_back(found);
  }
  return out;
}

Result<DataSet, MlError> stacked(const std::vector<Matrix>& blocks) {
  QV_TRY_ASSIGN(Matrix joined, hstack(blocks));
  return DataSet::dense(std::move(joined));
}

}  // namespace

Result<ColumnTransformerFit, MlError> ColumnTransformer::fit_transform(const DataSet& x,
                                                                       std::optional<VectorView> y) const {
  // Every selector is resolved before anything is fitted.
  std::vector<std::vector<std::size_t>> columns;
  columns.reserve(transformers.size());
  std::vector<bool> selected(x.cols(), false);
  for (const ColumnEntry& entry : transformers) {
    QV_TRY_ASSIGN(std::vector<std::size_t> resolved, resolve(entry.selector, x));
    for (std::size_t c : resolved) selected[c] = true;
    columns.push_back(std::move(resolved));
  }
  FittedColumnTransformer fitted;
  fitted.n_features_in = x.cols();
  fitted.passthrough = remainder == Remainder::Passthrough;
  // With 4 columns and entries choosing {2} and {0, 2}, the remainder is {1, 3}. The list is
  // filled for Drop as well; the passthrough flag alone decides whether it is used.
  for (std::size_t c = 0; c < selected.size(); ++c) {
    if (!selected[c]) fitted.remainder_columns.push_back(c);
  }

  // Tasks may overlap, so they only read x, y and columns, and each builds its own subset.
  // columns[i] is moved from further down, after fit_all has returned.
  auto results = members::fit_all(transformers.size(), n_jobs, [&](std::size_t i) -> Result<FitTransformResult, MlError> {
    QV_TRY_ASSIGN(DataSet subset, members::select_columns(x, columns[i]));
    return transformers[i].transformer->dyn_fit_transform(subset, y);
  });
  std::vector<Matrix> blocks;
  blocks.reserve(results.size() + 1);
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (!results[i]) return Err(std::move(results[i].error()));
    QV_TRY_ASSIGN(Matrix block, members::dense_block(results[i]->transformed));
    blocks.push_back(std::move(block));
    // The fitted entry takes over the positions and the fitted handle, while the name is copied
    // because the configuration is const and stays usable.
    fitted.transformers.push_back({transformers[i].name, std::move(columns[i]), std::move(results[i]->fitted)});
  }
  if (fitted.passthrough && !fitted.remainder_columns.empty()) {
    QV_TRY_ASSIGN(DataSet rest, members::select_columns(x, fitted.remainder_columns));
    // Dereferencing dense_matrix() relies on select_columns building its result through
    // DataSet::dense.
    blocks.push_back(*rest.dense_matrix());
  }
  // With no entries and nothing passed through, blocks is empty and hstack gives 0 x 0, whatever
  // the row count of x.
  QV_TRY_ASSIGN(DataSet out, stacked(blocks));
  return ColumnTransformerFit{std::move(fitted), std::move(out)};
}

Result<DataSet, MlError> FittedColumnTransformer::transform(const DataSet& x) const {
  // The stored positions were range-checked against the fitted width only, so another width is
  // refused before any of them is used.
  if (x.cols() != n_features_in) {
    return Err(MlError::dimension_mismatch(std::to_string(n_features_in) + " features",
                                           std::to_string(x.cols()) + " features"));
  }
  std::vector<Matrix> blocks;
  blocks.reserve(transformers.size() + 1);
  for (const FittedColumnEntry& entry : transformers) {
    QV_TRY_ASSIGN(DataSet subset, members::select_columns(x, entry.columns));
    QV_TRY_ASSIGN(DataSet output, entry.fitted->dyn_transform(subset));
    QV_TRY_ASSIGN(Matrix block, members::dense_block(output));
    blocks.push_back(std::move(block));
  }
  // The remainder goes last, as in fit_transform, so each output column keeps the place it had
  // when fitting.
  if (passthrough && !remainder_columns.empty()) {
    QV_TRY_ASSIGN(DataSet rest, members::select_columns(x, remainder_columns));
    blocks.push_back(*rest.dense_matrix());
  }
  return stacked(blocks);
}

}  // namespace quorvel::ml::pipeline
