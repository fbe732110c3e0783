/*
 * Computes class-balancing sample weights in two passes over the labels, first counting each class
 * and then dividing.
 */
#include "ml/core/fit_opts.hpp"

#include <unordered_map>

#include "ml/core/checks.hpp"

namespace quorvel::ml::fit_opts {

std::vector<double> balanced_sample_weights(VectorView y) {
  const std::size_t n = y.size();
  std::vector<std::int64_t> keys(n);
  std::unordered_map<std::int64_t, std::size_t> counts;
  for (std::size_t i = 0; i < n; ++i) {
    keys[i] = saturating_to_int64(y[i]);
    ++counts[keys[i]];
  }
  std::vector<double> weights(n);
  const double classes = static_cast<double>(counts.size());
  for (std::size_t i = 0; i < n; ++i) {
    // For y = {0, 0, 0, 1}, n = 4 and classes = 2: each 0 weighs 4 / (2 * 3) = 0.667 and the 1
    // weighs 4 / (2 * 1) = 2, so both classes total 2.
    weights[i] = static_cast<double>(n) / (classes * static_cast<double>(counts[keys[i]]));
  }
  return weights;
}

}  // namespace quorvel::ml::fit_opts
