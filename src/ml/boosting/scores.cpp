/*
 * Turns raw class scores into probabilities and raw float labels into class positions. The
 * functions share no state and can be called in any order.
 */
#include "ml/boosting/scores.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "ml/core/checks.hpp"

namespace quorvel::ml::boosting {

Matrix softmax_rows(const Matrix& scores) {
  Matrix out(scores.rows(), scores.cols());
  for (std::size_t r = 0; r < scores.rows(); ++r) {
    double m = -std::numeric_limits<double>::infinity();
    for (std::size_t j = 0; j < scores.cols(); ++j) {
      if (scores(r, j) > m) m = scores(r, j);
    }
    double s = 0.0;
    for (std::size_t j = 0; j < scores.cols(); ++j) {
      // Subtracting the row maximum keeps every exponent at or below 0: scores 1000 and 1001 give
      // exp(-1) and exp(0), hence 0.269 and 0.731, where exp(1000) would overflow.
      out(r, j) = std::exp(scores(r, j) - m);
      s += out(r, j);
    }
    for (std::size_t j = 0; j < scores.cols(); ++j) out(r, j) /= s;
  }
  return out;
}

double sigmoid(double f) noexcept { return 1.0 / (1.0 + std::exp(-f)); }

IntegerClasses integer_classes(VectorView y) {
  IntegerClasses out;
  std::vector<std::int64_t> labels(y.size());
  for (std::size_t i = 0; i < y.size(); ++i) labels[i] = saturating_to_int64(y[i]);
  out.classes = labels;
  std::sort(out.classes.begin(), out.classes.end());
  out.classes.erase(std::unique(out.classes.begin(), out.classes.end()), out.classes.end());
  out.index.resize(y.size());
  for (std::size_t i = 0; i < y.size(); ++i) {
    // Each label is present in classes, so the search lands on an exact match: labels 5, 2, 5 give
    // classes 2, 5 and index 1, 0, 1.
    out.index[i] = static_cast<std::size_t>(
        std::lower_bound(out.classes.begin(), out.classes.end(), labels[i]) - out.classes.begin());
  }
  return out;
}

}  // namespace quorvel::ml::boosting
