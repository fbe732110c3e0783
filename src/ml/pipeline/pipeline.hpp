// The ML composites, built only from the estimator interfaces of the core:
//
//   Pipeline / FittedPipeline      transformer steps in order, then an
//                                  optional final estimator
//   ColumnTransformer              a transformer per chosen column subset,
//     / FittedColumnTransformer    outputs side by side, the rest passed
//                                  through or dropped
//   FeatureUnion                   several transformers on the same input,
//     / FittedFeatureUnion         outputs side by side
//   hstack                         the side-by-side join of dense blocks
//
// Fitting never changes the receiver: it gives new fitted values that own
// their fitted handles, so one configuration is fitted again and again.
// Errors of steps, entries and members pass through unchanged. Outputs of
// the column transformer and the union are dense and carry no feature names
// (a member's sparse output contributes its dense form).
//
// Parallel fitting (n_jobs): negative uses the shared ML pool when it has
// more than one thread, 0 and 1 are sequential, 2 or more use the pool (its
// own size; n_jobs does not size it). Every entry or member runs to the end
// either way; the results are walked in entry order, so the error returned
// is the one of the lowest failing index whatever the timing. X and y are
// shared read-only by the tasks, so the transformers' dyn_fit_transform must
// be safe to call from several threads on distinct receivers. Transforms are
// always sequential.
//
// Texts:
//   InvalidInput "estimator step found in transformer list — use final_estimator instead"
//   InvalidInput "final estimator requires target y"          (after every transformer step fitted)
//   InvalidInput "expected dense dataset, got sparse — call to_dense() first"
//   NotFitted    "Pipeline has no final estimator — cannot predict"  (shown as the sentence itself)
//   InvalidInput "column index {i} out of range (n_features={n})"     (before anything is fitted)
//   InvalidInput "ColumnSelector::ByName requires feature names in DataSet"
//   InvalidInput "feature name '{name}' not found"
//   DimensionMismatch "{n_features_in} features" / "{cols} features"  (column transformer transform)
//   DimensionMismatch "{r} samples" / "{rows} samples"                (hstack)
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "common/result.hpp"
#include "ml/core/dataset.hpp"
#include "ml/core/estimator.hpp"
#include "ml/core/matrix.hpp"
#include "ml/core/ml_error.hpp"

namespace quorvel::ml::pipeline {

struct NamedTransformer {
  std::string name;
  std::unique_ptr<DynTransformer> transformer;
};

struct NamedEstimator {
  std::string name;
  std::unique_ptr<DynEstimator> estimator;
};

// A non-final step: a transformer, or (refused when fitting) an estimator.
struct PipelineStep {
  std::string name;
  std::variant<std::unique_ptr<DynTransformer>, std::unique_ptr<DynEstimator>> model;

  static PipelineStep transformer(std::string name, std::unique_ptr<DynTransformer> t) {
    return {std::move(name), std::move(t)};
  }
  static PipelineStep estimator(std::string name, std::unique_ptr<DynEstimator> e) {
    return {std::move(name), std::move(e)};
  }
};

struct FittedPipeline {
  std::vector<NamedTransformer> transformers;  // fitted, in step order
  std::optional<std::pair<std::string, std::unique_ptr<DynFittedModel>>> final_estimator;

  // X through every fitted transformer, then the final model's predict.
  Result<std::vector<double>, MlError> predict(const DataSet& x) const;
};

struct Pipeline {
  std::vector<PipelineStep> steps;
  std::optional<NamedEstimator> final_estimator;

  Result<FittedPipeline, MlError> fit(const DataSet& x, std::optional<VectorView> y,
                                      const FitOptions& options) const;
};

// Columns by index (order and repetitions kept) or by feature name (exact
// bytes, the first column of that name).
struct ColumnSelector {
  struct ByIndex {
    std::vector<std::size_t> indices;
  };
  struct ByName {
    std::vector<std::string> names;
  };
  std::variant<ByIndex, ByName> columns;

  static ColumnSelector by_index(std::vector<std::size_t> indices) { return {ByIndex{std::move(indices)}}; }
  static ColumnSelector by_name(std::vector<std::string> names) { return {ByName{std::move(names)}}; }
};

enum class Remainder : std::uint8_t { Drop, Passthrough };

struct ColumnEntry {
  ColumnSelector selector;
  std::string name;
  std::unique_ptr<DynTransformer> transformer;
};

struct FittedColumnEntry {
  std::string name;
  std::vector<std::size_t> columns;  // resolved at fit; names are not looked up again
  std::unique_ptr<DynTransformer> fitted;
};

struct FittedColumnTransformer {
  std::vector<FittedColumnEntry> transformers;
  std::vector<std::size_t> remainder_columns;  // ascending, selected by no entry
  std::size_t n_features_in = 0;
  bool passthrough = false;

  Result<DataSet, MlError> transform(const DataSet& x) const;
};

struct ColumnTransformerFit {
  FittedColumnTransformer fitted;
  DataSet transformed;
};

struct ColumnTransformer {
  std::vector<ColumnEntry> transformers;
  Remainder remainder = Remainder::Drop;
  std::int32_t n_jobs = 1;

  Result<ColumnTransformerFit, MlError> fit_transform(const DataSet& x, std::optional<VectorView> y) const;
};

struct FittedFeatureUnion {
  std::vector<NamedTransformer> transformers;

  Result<DataSet, MlError> transform(const DataSet& x) const;
};

struct FeatureUnionFit {
  FittedFeatureUnion fitted;
  DataSet transformed;
};

struct FeatureUnion {
  std::vector<NamedTransformer> transformers;
  std::int32_t n_jobs = 1;

  Result<FeatureUnionFit, MlError> fit_transform(const DataSet& x, std::optional<VectorView> y) const;
};

// The columns of each block in turn. No blocks is 0 x 0; the row count is
// the first block's, and a block of another row count is the "{} samples"
// mismatch.
Result<Matrix, MlError> hstack(std::span<const Matrix> blocks);

}  // namespace quorvel::ml::pipeline
