// Row normalisation of the text matrices, and the compressed-row helpers
// the vectorisers share.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "common/result.hpp"
#include "ml/core/ml_error.hpp"

namespace quorvel::ml::text {

// L1 divides a row by its sum of absolute values, L2 by the square root of
// its sum of squares; a row whose sum is 0 is left as it is.
enum class Norm : std::uint8_t { L1, L2, None };

// "l1", "l2" or "none", exactly; anything else is InvalidParameter ("norm",
// "expected 'l1', 'l2', or 'none', got '{text}'").
Result<Norm, MlError> parse_norm(std::string_view text);

void normalize_row(std::span<double> values, Norm norm) noexcept;

}  // namespace quorvel::ml::text
