/*
 * Supplies the steps the composites share: select_columns cuts an entry's input out of the data,
 * fit_all runs the fits, and dense_block turns an output into a matrix that can be joined.
 */
#include "ml/pipeline/members.hpp"

#include <string>
#include <utility>

#include "ml/core/checks.hpp"
#include "ml/core/pool.hpp"

namespace quorvel::ml::pipeline::members {

std::vector<Result<FitTransformResult, MlError>> fit_all(std::size_t count, std::int32_t n_jobs,
                                                         const FitTask& task) {
  // The optionals let the vector be sized before results exist; each task then fills only its own
  // slot, so no lock is needed.
  std::vector<std::optional<Result<FitTransformResult, MlError>>> slots(count);
  tbb::task_arena& arena = pool();
  const bool parallel = count > 1 && (n_jobs >= 2 || (n_jobs < 0 && arena.max_concurrency() > 1));
  if (parallel) {
    for_each_index(count, [&](std::size_t i) { slots[i].emplace(task(i)); });
  } else {
    for (std::size_t i = 0; i < count; ++i) slots[i].emplace(task(i));
  }
  std::vector<Result<FitTransformResult, MlError>> out;
  out.reserve(count);
  // Dereferencing needs every slot filled, so a failing task stores its error rather than ending
  // the loop.
  for (auto& slot : slots) out.push_back(std::move(*slot));
  return out;
}

Result<Matrix, MlError> dense_block(const DataSet& output) {
  if (const Matrix* m = output.dense_matrix()) return *m;
  QV_TRY_ASSIGN(DataSet dense, output.to_dense());
  return *dense.dense_matrix();
}

Result<DataSet, MlError> select_columns(const DataSet& x, std::span<const std::size_t> columns) {
  QV_TRY_ASSIGN(MatrixView view, x.require_dense());
  QV_TRY(check_dense_size(view.rows(), columns.size()));
  Matrix out(view.rows(), columns.size());
  for (std::size_t i = 0; i < view.rows(); ++i) {
    for (std::size_t j = 0; j < columns.size(); ++j) out(i, j) = view(i, columns[j]);
  }
  // Stays unset when x has no names; otherwise it follows columns, so {2, 0} over a, b, c gives c,
  // a.
  FeatureNames names;
  if (const auto& all = x.feature_names()) {
    names.emplace();
    names->reserve(columns.size());
    for (std::size_t c : columns) names->push_back((*all)[c]);
  }
  return DataSet::dense(std::move(out), std::move(names));
}

}  // namespace quorvel::ml::pipeline::members
