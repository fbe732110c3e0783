/*
 * Reduces a row-major copy of the matrix to upper triangular form and multiplies its diagonal,
 * starting from a sign that tracks the row swaps; the sign and logarithm are then read off that
 * finished product.
 */
#include "ml/linalg/determinant.hpp"

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace quorvel::ml::linalg {

Result<double, MlError> det(MatrixView a) {
  if (a.rows() != a.cols()) return Err(MlError::invalid_input("determinant requires a square matrix"));
  const std::size_t n = a.rows();
  if (n == 0) return 1.0;
  std::vector<double> w(n * n);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) w[i * n + j] = a(i, j);
  }
  double sign = 1.0;
  for (std::size_t l = 0; l < n; ++l) {
    std::size_t pivot = l;
    double largest = std::fabs(w[l * n + l]);
    for (std::size_t r = l + 1; r < n; ++r) {
      // Strictly greater: the first of equal maxima stays, and a NaN never
      // replaces the choice.
      const double mag = std::fabs(w[r * n + l]);
      if (mag > largest) {
        largest = mag;
        pivot = r;
      }
    }
    // A NaN pivot compares false here, so elimination goes on and the NaN reaches the product.
    if (largest < 1e-300) return 0.0;
    if (pivot != l) {
      for (std::size_t c = 0; c < n; ++c) std::swap(w[pivot * n + c], w[l * n + c]);
      sign = -sign;
    }
    const double* top = &w[l * n];
    for (std::size_t m = l + 1; m < n; ++m) {
      double* row = &w[m * n];
      const double factor = row[l] / top[l];
      // Column l itself is left uncleared, since no later step reads it below the diagonal.
      for (std::size_t c = l + 1; c < n; ++c) row[c] -= top[c] * factor;
    }
  }
  // For rows (0, 2) and (3, 4), one swap gives the diagonal 3, 2 and sign -1, hence -6.
  double d = sign;
  for (std::size_t i = 0; i < n; ++i) d *= w[i * n + i];
  return d;
}

std::pair<double, double> slogdet(MatrixView a) {
  const auto d = det(a);
  constexpr double kMinusInf = -std::numeric_limits<double>::infinity();
  // The ok() test must come first, as *d holds a value only on success.
  if (!d.ok() || *d == 0.0) return {0.0, kMinusInf};
  if (*d > 0) return {1.0, std::log(*d)};
  return {-1.0, std::log(std::fabs(*d))};
}

}  // namespace quorvel::ml::linalg
