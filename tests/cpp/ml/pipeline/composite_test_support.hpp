// Builders the composite tests share: datasets from nested lists and the
// doubles behind owning handles.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "ml/pipeline/pipeline.hpp"
#include "support/ml/matrices.hpp"
#include "support/ml/ml_doubles.hpp"

namespace quorvel::ml::pipeline {

using testing::FitCounter;
using testing::make_counter;
using testing::matrix_of;

inline DataSet dataset(Matrix m, FeatureNames names = std::nullopt) {
  return DataSet::dense(std::move(m), std::move(names)).value();
}

inline std::unique_ptr<DynTransformer> scaling(double factor, FitCounter fits = make_counter(),
                                               bool sparse_output = false) {
  return std::make_unique<testing::ScalingTransformer>(
      testing::ScalingTransformer::Options{factor, sparse_output, std::move(fits)});
}

inline std::unique_ptr<DynTransformer> failing(std::string text, std::chrono::milliseconds delay = {},
                                               FitCounter fits = make_counter()) {
  return std::make_unique<testing::FailingTransformer>(MlError::invalid_input(std::move(text)), delay,
                                                       std::move(fits));
}

// The dense matrix of a dataset (which must be dense).
inline const Matrix& dense_of(const DataSet& d) {
  EXPECT_TRUE(d.is_dense());
  return *d.dense_matrix();
}

}  // namespace quorvel::ml::pipeline
