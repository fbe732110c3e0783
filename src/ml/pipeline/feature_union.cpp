/*
 * Feeds the same input to every transformer and joins their dense outputs side by side in member
 * order. Fitting goes through members::fit_all, then one sequential walk gathers blocks and fitted
 * handles; transform runs the stored handles one after another on the new data.
 */
#include "ml/pipeline/pipeline.hpp"

#include <utility>

#include "ml/pipeline/members.hpp"

namespace quorvel::ml::pipeline {

Result<FeatureUnionFit, MlError> FeatureUnion::fit_transform(const DataSet& x, std::optional<VectorView> y) const {
  auto results = members::fit_all(transformers.size(), n_jobs,
                                  [&](std::size_t i) { return transformers[i].transformer->dyn_fit_transform(x, y); });
  FittedFeatureUnion fitted;
  std::vector<Matrix> blocks;
  blocks.reserve(results.size());
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (!results[i]) return Err(std::move(results[i].error()));
    QV_TRY_ASSIGN(Matrix block, members::dense_block(results[i]->transformed));
    blocks.push_back(std::move(block));
    fitted.transformers.push_back({transformers[i].name, std::move(results[i]->fitted)});
  }
  // Members may differ in output width but not in row count, which hstack checks: widths 3 and 2
  // over 10 rows give 10 x 5.
  QV_TRY_ASSIGN(Matrix joined, hstack(blocks));
  QV_TRY_ASSIGN(DataSet out, DataSet::dense(std::move(joined)));
  return FeatureUnionFit{std::move(fitted), std::move(out)};
}

Result<DataSet, MlError> FittedFeatureUnion::transform(const DataSet& x) const {
  std::vector<Matrix> blocks;
  blocks.reserve(transformers.size());
  for (const NamedTransformer& member : transformers) {
    QV_TRY_ASSIGN(DataSet output, member.transformer->dyn_transform(x));
    QV_TRY_ASSIGN(Matrix block, members::dense_block(output));
    blocks.push_back(std::move(block));
  }
  QV_TRY_ASSIGN(Matrix joined, hstack(blocks));
  return DataSet::dense(std::move(joined));
}

}  // namespace quorvel::ml::pipeline
