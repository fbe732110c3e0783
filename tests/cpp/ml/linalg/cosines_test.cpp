/*
 * Runs the in-place cosines over whole vectors and compares each entry with std::cos. The first
 * test measures the largest absolute error over four ranges of argument, with the long double
 * cosine as the reference. The second pins special values, then demands that a value's result
 * keeps the same bits whatever the length of the vector and whatever stands beside it.
 */
#include "ml/linalg/cosines.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "ml/core/rng.hpp"

namespace quorvel::ml::linalg {
namespace {

// The largest absolute error allowed, just above 2^-52 (about 2.22e-16), the gap between 1 and the
// next double.
constexpr double kPromised = 2.3e-16;

std::vector<double> uniform(std::size_t count, double half_width, std::uint64_t seed) {
  MlRng rng(seed);
  std::vector<double> out(count);
  // The shift keeps 53 random bits, so the product lies in [0, 2) and the result in [-half_width,
  // half_width). A shifted value of 2^52 gives exactly 0.
  for (double& v : out) v = (static_cast<double>(rng.next_u64() >> 11) * 0x1p-52 - 1.0) * half_width;
  return out;
}

// Against the extended-precision cosine, over the reach of the reduction:
// small arguments, the random features' typical ones, the edge of the
// reach, and multiples of pi/2 (where the cosine nears 0 or 1).
TEST(Cosines, WithinOneUnitOfTheTrueCosine) {
  struct Case {
    const char* name;
    std::vector<double> values;
  };
  std::vector<double> quadrants;
  for (int k = -2000; k <= 2000; ++k) {
    const double at = k * 1.5707963267948966;
    for (double nudge : {-1e-9, 0.0, 1e-9}) quadrants.push_back(at + nudge);
  }
  // The largest is 499 * 1013 * pi/2, about 794,000, still inside the 8.0e5 used below. As 1013 is
  // odd, odd k land near a zero of the cosine and even k near 1 or -1.
  for (int k = 1; k < 500; ++k) quadrants.push_back(k * 1013.0 * 1.5707963267948966);
  const Case cases[] = {
      {"within [-1, 1]", uniform(20'000, 1.0, 1)},
      {"within [-100, 100]", uniform(20'000, 100.0, 2)},
      {"out to the reach", uniform(20'000, 8.0e5, 3)},
      {"at and beside multiples of pi/2", quadrants},
  };
  for (const Case& c : cases) {
    // The call overwrites its argument, so the inputs stay in c.values for the reference.
    std::vector<double> got = c.values;
    cosines(got);
    double worst = 0.0;
    for (std::size_t i = 0; i < got.size(); ++i) {
      const long double want = std::cos(static_cast<long double>(c.values[i]));
      worst = std::max(worst, static_cast<double>(std::fabs(static_cast<long double>(got[i]) - want)));
    }
    EXPECT_LE(worst, kPromised) << c.name;
  }
}

TEST(Cosines, SpecialValuesTailsAndNeighbours) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> special = {0.0, -0.0, 1e6, -3e8, 1e300, inf, -inf, nan, 5e-324};
  std::vector<double> got = special;
  cosines(got);
  EXPECT_EQ(got[0], 1.0);
  EXPECT_EQ(got[1], 1.0);
  // Entries 2 to 4 are finite but large, and must equal the library's cosine exactly rather than
  // within a tolerance.
  for (std::size_t i = 2; i < 5; ++i) EXPECT_EQ(got[i], std::cos(special[i])) << special[i];
  for (std::size_t i = 5; i < 8; ++i) EXPECT_TRUE(std::isnan(got[i])) << special[i];
  EXPECT_EQ(got[8], 1.0);

  // Every length of tail, and a value's result alone, beside ordinary
  // values and beside one past the reach, are the same bits.
  const std::vector<double> base = uniform(9, 50.0, 4);
  std::vector<double> alone(base.size());
  for (std::size_t i = 0; i < base.size(); ++i) {
    std::vector<double> one = {base[i]};
    cosines(one);
    alone[i] = one[0];
  }
  // Length 0 covers the empty vector, and 1 to 9 move the end of the data past each possible
  // remainder of a small group.
  for (std::size_t length = 0; length <= base.size(); ++length) {
    std::vector<double> part(base.begin(), base.begin() + static_cast<std::ptrdiff_t>(length));
    cosines(part);
    for (std::size_t i = 0; i < length; ++i) EXPECT_EQ(part[i], alone[i]) << length << " " << i;
  }
  std::vector<double> mixed = base;
  mixed[1] = 1e12;
  mixed[6] = nan;
  cosines(mixed);
  for (std::size_t i = 0; i < base.size(); ++i) {
    if (i == 1) EXPECT_EQ(mixed[i], std::cos(1e12));
    else if (i == 6) EXPECT_TRUE(std::isnan(mixed[i]));
    else EXPECT_EQ(mixed[i], alone[i]) << i;
  }
}

}  // namespace
}  // namespace quorvel::ml::linalg
