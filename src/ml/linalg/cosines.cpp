#include "ml/linalg/cosines.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "ml/core/cpu_clones.hpp"

namespace quorvel::ml::linalg {

namespace {

using Doubles = double __attribute__((vector_size(32)));
using Words = std::int64_t __attribute__((vector_size(32)));
constexpr std::size_t kLanes = sizeof(Doubles) / sizeof(double);

constexpr double kTwoOverPi = 6.36619772367581382433e-01;
// pi/2 in three pieces of 33 significant bits and the rest: a quotient q
// below 2^19 times a piece is exact, so x - q*kPio2A is exact as well.
constexpr double kPio2A = 1.57079632673412561417e+00;
constexpr double kPio2B = 6.07710050630396597660e-11;
constexpr double kPio2C = 2.02226624871116645580e-21;
constexpr double kPio2D = 8.47842766036889956997e-32;
// 2^19 quotients of pi/2, with room for the rounding of q.
constexpr double kReducible = 8.0e5;
constexpr double kRoundMagic = 6755399441055744.0;  // 1.5·2^52: adding it rounds to an integer

// Minimax coefficients of sin and cos on [-pi/4, pi/4].
constexpr double kS1 = -1.66666666666666324348e-01;
constexpr double kS2 = 8.33333333332248946124e-03;
constexpr double kS3 = -1.98412698298579493134e-04;
constexpr double kS4 = 2.75573137070700676789e-06;
constexpr double kS5 = -2.50507602534068634195e-08;
constexpr double kS6 = 1.58969099521155010221e-10;
constexpr double kC1 = 4.16666666666666019037e-02;
constexpr double kC2 = -1.38888888888741095749e-03;
constexpr double kC3 = 2.48015872894767294178e-05;
constexpr double kC4 = -2.75573143513906633035e-07;
constexpr double kC5 = 2.08757232129817482790e-09;
constexpr double kC6 = -1.13596475577881948265e-11;

// x = cos(x) for lanes with |x| <= kReducible; in place, so no vector is
// passed by value.
[[gnu::always_inline]] inline void reduced_cosines(Doubles& x) {
  const Doubles t = x * kTwoOverPi + kRoundMagic;
  const Doubles q = t - kRoundMagic;
  const Doubles r = ((x - q * kPio2A) - q * kPio2B) - q * kPio2C;
  // What the three pieces leave of q·pi/2, carried into the polynomials.
  const Doubles tail = -(q * kPio2D);
  const Doubles z = r * r;
  const Doubles w = z * z;
  // sin(r + tail) ~ r + r^3 P(z) + tail (1 - z/2)
  const Doubles sp = kS2 + z * (kS3 + z * kS4) + z * w * (kS5 + z * kS6);
  const Doubles sine = r + ((z * r) * (kS1 + z * sp) + tail * (1.0 - 0.5 * z));
  // cos(r + tail) ~ 1 - z/2 + z^2 Q(z) - r tail, the leading 1 - z/2
  // split so its rounding is carried.
  const Doubles cp = z * (kC1 + z * (kC2 + z * kC3)) + w * w * (kC4 + z * (kC5 + z * kC6));
  const Doubles hz = 0.5 * z;
  const Doubles lead = 1.0 - hz;
  const Doubles cosine = lead + (((1.0 - lead) - hz) + (z * cp - r * tail));
  // Quadrant q mod 4 from the low bits of t: 0 cos, 1 -sin, 2 -cos, 3 sin.
  Words bits;
  std::memcpy(&bits, &t, sizeof bits);
  const Words odd = (bits & 1) != 0;
  const Words negate = ((bits + 1) & 2) << 62;
  const Doubles chosen = odd ? sine : cosine;
  Words chosen_bits;
  std::memcpy(&chosen_bits, &chosen, sizeof chosen_bits);
  chosen_bits ^= negate;
  std::memcpy(&x, &chosen_bits, sizeof x);
}

}  // namespace

// The lanes of x whose magnitude is within reach (NaN is not), as all ones.
[[gnu::always_inline]] inline void reachable_lanes(const Doubles& x, Words& reachable) {
  Words bits;
  std::memcpy(&bits, &x, sizeof bits);
  bits &= std::numeric_limits<std::int64_t>::max();
  Doubles magnitude;
  std::memcpy(&magnitude, &bits, sizeof magnitude);
  reachable = magnitude <= kReducible;
}

// Lanes out of reach enter the polynomials as 0 and take std::cos apart,
// so no value's result depends on its neighbours.
[[gnu::always_inline]] inline void cosines_apart(double* v, std::size_t lanes, const Doubles& x, const Words& reachable) {
  Doubles reduced = reachable ? x : Doubles{};
  reduced_cosines(reduced);
  for (std::size_t l = 0; l < lanes; ++l) v[l] = reachable[l] != 0 ? reduced[l] : std::cos(x[l]);
}

QUORVEL_ML_AVX2_CLONES void cosines(std::span<double> values) noexcept {
  double* v = values.data();
  const std::size_t n = values.size();
  std::size_t i = 0;
  for (; i + kLanes <= n; i += kLanes) {
    Doubles x;
    std::memcpy(&x, v + i, sizeof x);
    Words reachable;
    reachable_lanes(x, reachable);
    const Words unreachable = reachable == 0;
    std::int64_t any_unreachable = 0;
    for (std::size_t l = 0; l < kLanes; ++l) any_unreachable |= unreachable[l];
    if (any_unreachable != 0) {
      cosines_apart(v + i, kLanes, x, reachable);
      continue;
    }
    reduced_cosines(x);
    std::memcpy(v + i, &x, sizeof x);
  }
  if (i == n) return;
  // The tail in lanes too, padded with zeros, so it meets the same arithmetic.
  Doubles x{};
  for (std::size_t l = 0; i + l < n; ++l) x[l] = v[i + l];
  Words reachable;
  reachable_lanes(x, reachable);
  cosines_apart(v + i, n - i, x, reachable);
}

}  // namespace quorvel::ml::linalg
