// What the metric tests share.
#pragma once

#include <optional>
#include <string>

#include "common/result.hpp"
#include "ml/core/ml_error.hpp"

namespace quorvel::ml::metrics::testing {

// The error text of a result, or "answered" when it holds a value, so a
// metric that answers where it should refuse fails the comparison cleanly.
template <class T>
std::string error_text(const Result<T, MlError>& r) {
  return r.ok() ? std::string("answered") : r.error().to_string();
}

// The error's kind, or nothing when the result holds a value.
template <class T>
std::optional<MlError::Kind> error_kind(const Result<T, MlError>& r) {
  if (r.ok()) return std::nullopt;
  return r.error().kind();
}

}  // namespace quorvel::ml::metrics::testing
