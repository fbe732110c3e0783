// What both gradient-boosting classifiers share: the row-wise softmax of a
// score matrix and the integer labels their classes are made of.
#pragma once

#include <cstdint>
#include <vector>

#include "ml/core/matrix.hpp"

namespace quorvel::ml::boosting {

// Per row: m = the largest value (from -inf, NaN passed over), e_j =
// exp(x_j - m) in column order, s = their sum in order, out_j = e_j / s.
Matrix softmax_rows(const Matrix& scores);

// 1 / (1 + exp(-f)).
double sigmoid(double f) noexcept;

// The classes of labels truncated toward zero into signed 64-bit integers
// (saturating, NaN 0), ascending, and each row's class index.
struct IntegerClasses {
  std::vector<std::int64_t> classes;
  std::vector<std::size_t> index;  // per row
};
IntegerClasses integer_classes(VectorView y);

}  // namespace quorvel::ml::boosting
