// What the model-selection tests share: error texts and index lists.
#pragma once

#include <cstddef>
#include <numeric>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "ml/core/ml_error.hpp"

namespace quorvel::ml::model_selection::testing {

// The error text of a result, or "answered" when it holds a value.
template <class T>
std::string error_text(const Result<T, MlError>& r) {
  return r.ok() ? std::string("answered") : r.error().to_string();
}

inline std::vector<std::size_t> span_of(std::size_t begin, std::size_t end) {
  std::vector<std::size_t> out(end - begin);
  std::iota(out.begin(), out.end(), begin);
  return out;
}

}  // namespace quorvel::ml::model_selection::testing
