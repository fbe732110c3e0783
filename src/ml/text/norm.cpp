/*
 * Parses the norm's name and scales a row in place.
 */
#include "ml/text/norm.hpp"

#include <cmath>
#include <string>

namespace quorvel::ml::text {

Result<Norm, MlError> parse_norm(std::string_view text) {
  if (text == "l1") return Norm::L1;
  if (text == "l2") return Norm::L2;
  if (text == "none") return Norm::None;
  return Err(MlError::invalid_parameter("norm", "expected 'l1', 'l2', or 'none', got '" + std::string(text) + "'"));
}

void normalize_row(std::span<double> values, Norm norm) noexcept {
  if (norm == Norm::None) return;
  double sum = 0.0;
  if (norm == Norm::L1) {
    for (const double v : values) sum += std::fabs(v);
  } else {
    for (const double v : values) sum += v * v;
  }
  // Written as a negation so that a NaN sum also leaves the row alone, as an empty row does.
  // Otherwise {3, 4} becomes {0.6, 0.8} under L2 (divisor 5) and {3/7, 4/7} under L1.
  if (!(sum > 0.0)) return;
  const double divisor = norm == Norm::L1 ? sum : std::sqrt(sum);
  for (double& v : values) v /= divisor;
}

}  // namespace quorvel::ml::text
