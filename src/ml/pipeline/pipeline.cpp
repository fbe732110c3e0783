/*
 * Chains transformers so that each reads the output of the one before, with an optional model at
 * the end. Both fit and predict follow a current pointer that starts at the caller's data and then
 * points into latest, which owns the newest intermediate. hstack stands apart, joining blocks for
 * the other composites.
 */
#include "ml/pipeline/pipeline.hpp"

#include <numeric>

#include "ml/core/checks.hpp"

namespace quorvel::ml::pipeline {

Result<FittedPipeline, MlError> Pipeline::fit(const DataSet& x, std::optional<VectorView> y,
                                              const FitOptions& options) const {
  FittedPipeline out;
  // The current data is X itself until the first step replaces it; X is
  // never copied just to be read.
  const DataSet* current = &x;
  std::optional<DataSet> latest;
  for (const PipelineStep& step : steps) {
    const auto* transformer = std::get_if<std::unique_ptr<DynTransformer>>(&step.model);
    // The refusal comes only when the step is reached, so earlier steps have been fitted by then
    // and are dropped with out.
    if (transformer == nullptr) {
      return Err(MlError::invalid_input("estimator step found in transformer list — use final_estimator instead"));
    }
    QV_TRY_ASSIGN(FitTransformResult fitted, (*transformer)->dyn_fit_transform(*current, y));
    out.transformers.push_back({step.name, std::move(fitted.fitted)});
    // current may already point into latest, so latest is replaced only after the step has
    // finished reading its input.
    latest = std::move(fitted.transformed);
    current = &*latest;
  }
  if (!final_estimator) return out;
  QV_TRY_ASSIGN(MatrixView dense, current->require_dense());
  if (!y) return Err(MlError::invalid_input("final estimator requires target y"));
  QV_TRY_ASSIGN(std::unique_ptr<DynFittedModel> model, final_estimator->estimator->fit(dense, *y, options));
  out.final_estimator.emplace(final_estimator->name, std::move(model));
  return out;
}

Result<std::vector<double>, MlError> FittedPipeline::predict(const DataSet& x) const {
  const DataSet* current = &x;
  std::optional<DataSet> latest;
  for (const NamedTransformer& step : transformers) {
    QV_TRY_ASSIGN(DataSet next, step.transformer->dyn_transform(*current));
    latest = std::move(next);
    current = &*latest;
  }
  // Tested after the transforms, so a failing step reports its own error ahead of this one.
  if (!final_estimator) return Err(MlError::not_fitted_text("Pipeline has no final estimator — cannot predict"));
  QV_TRY_ASSIGN(MatrixView dense, current->require_dense());
  return final_estimator->second->predict(dense);
}

Result<Matrix, MlError> hstack(std::span<const Matrix> blocks) {
  if (blocks.empty()) return Matrix();
  const std::size_t rows = blocks.front().rows();
  std::size_t cols = 0;
  // This first pass settles row counts and total width, so a mismatch is reported before the
  // output is allocated.
  for (const Matrix& b : blocks) {
    if (b.rows() != rows) {
      return Err(MlError::dimension_mismatch(std::to_string(rows) + " samples", std::to_string(b.rows()) + " samples"));
    }
    cols += b.cols();
  }
  QV_TRY(check_dense_size(rows, cols));
  Matrix out(rows, cols);
  // The output column where the current block begins: widths 2, 3 and 1 start at 0, 2 and 5.
  std::size_t at = 0;
  for (const Matrix& b : blocks) {
    for (std::size_t i = 0; i < rows; ++i) {
      for (std::size_t j = 0; j < b.cols(); ++j) out(i, at + j) = b(i, j);
    }
    at += b.cols();
  }
  return out;
}

}  // namespace quorvel::ml::pipeline
