#include "ml/profiling/gaussian_sum.hpp"

#include <cstdint>
#include <cstring>

#include "ml/core/cpu_clones.hpp"

namespace quorvel::ml::profiling::detail {

namespace {

using Doubles = double __attribute__((vector_size(32)));
using Unsigned = std::uint64_t __attribute__((vector_size(32)));
constexpr std::size_t kLanes = sizeof(Doubles) / sizeof(double);

constexpr double kLog2e = 1.4426950408889634;
constexpr double kLn2Hi = 6.93147180369123816490e-01;  // trailing zeros: n·kLn2Hi is exact
constexpr double kLn2Lo = 1.90821492927058770002e-10;
constexpr double kRoundMagic = 6755399441055744.0;   // 1.5·2^52: adding it rounds to an integer
constexpr double kUnderflow = -745.13321910194122;   // below: exp rounds to 0
constexpr double kFloor = -746.0;

// x = exp(x) for x <= 0 (NaN stays NaN); in place, so no vector is passed
// by value.
[[gnu::always_inline]] inline void exp_nonpositive(Doubles& x) {
  const Doubles clamped = x < kFloor ? (Doubles{} + kFloor) : x;
  const Doubles t = clamped * kLog2e + kRoundMagic;
  const Doubles n = t - kRoundMagic;
  const Doubles r = (clamped - n * kLn2Hi) - n * kLn2Lo;
  Doubles p = (Doubles{} + 1.0 / 6227020800.0);  // 1/13!
  p = p * r + 1.0 / 479001600.0;
  p = p * r + 1.0 / 39916800.0;
  p = p * r + 1.0 / 3628800.0;
  p = p * r + 1.0 / 362880.0;
  p = p * r + 1.0 / 40320.0;
  p = p * r + 1.0 / 5040.0;
  p = p * r + 1.0 / 720.0;
  p = p * r + 1.0 / 120.0;
  p = p * r + 1.0 / 24.0;
  p = p * r + 1.0 / 6.0;
  p = p * r + 0.5;
  p = p * r + 1.0;
  p = p * r + 1.0;
  // -n from the low bits of t, then 2^n = 2^-(m - m/2) · 2^-(m/2), both normal.
  // Unsigned words: a NaN lane's bits would overflow signed ones (its
  // result is NaN whatever the scale), and m >= 0 halves by a logical shift
  // (AVX2 has no arithmetic one).
  Unsigned tw;
  std::memcpy(&tw, &t, sizeof tw);
  Unsigned magic_bits;
  const Doubles magic = (Doubles{} + kRoundMagic);
  std::memcpy(&magic_bits, &magic, sizeof magic_bits);
  const Unsigned m = magic_bits - tw;
  const Unsigned half = m >> 1;
  const Unsigned s1_bits = (1023 - half) << 52;
  const Unsigned s2_bits = (1023 - (m - half)) << 52;
  Doubles s1, s2;
  std::memcpy(&s1, &s1_bits, sizeof s1);
  std::memcpy(&s2, &s2_bits, sizeof s2);
  const Doubles out = p * s1 * s2;
  x = x < kUnderflow ? (Doubles{} + 0.0) : out;
}

}  // namespace

QUORVEL_ML_AVX2_CLONES double gaussian_sum(const double* values,
                                                                              std::size_t count, double g,
                                                                              double h) {
  Doubles a{}, b{};
  std::size_t j = 0;
  for (; j + 2 * kLanes <= count; j += 2 * kLanes) {
    Doubles u, w;
    std::memcpy(&u, values + j, sizeof u);
    std::memcpy(&w, values + j + kLanes, sizeof w);
    const Doubles zu = (g - u) / h;
    const Doubles zw = (g - w) / h;
    Doubles eu = -0.5 * zu * zu;
    Doubles ew = -0.5 * zw * zw;
    exp_nonpositive(eu);
    exp_nonpositive(ew);
    a += eu;
    b += ew;
  }
  // The tail in lanes too; lanes past the end hold +inf distance, giving 0.
  for (; j < count; j += kLanes) {
    Doubles z = (Doubles{} + __builtin_inf());
    for (std::size_t l = 0; l < kLanes && j + l < count; ++l) z[l] = (g - values[j + l]) / h;
    Doubles e = -0.5 * z * z;
    exp_nonpositive(e);
    a += e;
  }
  a += b;
  double sum = 0;
  for (std::size_t l = 0; l < kLanes; ++l) sum += a[l];
  return sum;
}

}  // namespace quorvel::ml::profiling::detail
