// Internal to the composites: fitting every entry or member, sequentially or
// on the shared pool, and turning outputs into dense blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "common/result.hpp"
#include "ml/core/dataset.hpp"
#include "ml/core/estimator.hpp"
#include "ml/core/matrix.hpp"

namespace quorvel::ml::pipeline::members {

using FitTask = std::function<Result<FitTransformResult, MlError>(std::size_t)>;

// Runs task(0) .. task(count - 1) to the end, in parallel by the n_jobs
// rule, and gives every result at its index.
std::vector<Result<FitTransformResult, MlError>> fit_all(std::size_t count, std::int32_t n_jobs,
                                                         const FitTask& task);

// An output as an owned dense block.
Result<Matrix, MlError> dense_block(const DataSet& output);

// The given columns of dense x, in the given order, with their names when x
// has names; the sparse message for a sparse x.
Result<DataSet, MlError> select_columns(const DataSet& x, std::span<const std::size_t> columns);

}  // namespace quorvel::ml::pipeline::members
