// What the text vectorisers share inside the component: the compressed-row
// builder and the refusal texts of their DynTransformer slots. Internal.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "ml/core/dataset.hpp"
#include "ml/core/ml_error.hpp"

namespace quorvel::ml::text {

// Rows are appended in order: push the row's entries by ascending column,
// then end_row.
class CsrBuilder {
 public:
  explicit CsrBuilder(std::size_t rows) : rows_(rows) {
    indptr_.reserve(rows + 1);
    indptr_.push_back(0);
  }
  void push(std::size_t column, double value) {
    indices_.push_back(column);
    values_.push_back(value);
  }
  void end_row() { indptr_.push_back(indices_.size()); }
  Result<SparseMatrix, MlError> finish(std::size_t cols) && {
    return SparseMatrix::create(SparseFormat::Csr, rows_, cols, std::move(indptr_), std::move(indices_),
                                std::move(values_));
  }

 private:
  std::size_t rows_;
  std::vector<std::size_t> indptr_;
  std::vector<std::size_t> indices_;
  std::vector<double> values_;
};

// "{name} requires text input — use TextFitTransform::text_fit_transform(&[String]) instead of DataSet"
inline std::string text_input_refusal(std::string_view name) {
  return std::string(name) +
         " requires text input — use TextFitTransform::text_fit_transform(&[String]) instead of DataSet";
}

// "{name} has not been fitted — call text_fit_transform first"
inline std::string not_fitted_refusal(std::string_view name) {
  return std::string(name) + " has not been fitted — call text_fit_transform first";
}

}  // namespace quorvel::ml::text
