// The linear algebra under the loads and inputs that break naive forms: a
// tall least-squares solve that must not build the full U, and zero columns
// in coordinate descent. Run under the sanitizers this also shows that no
// routine reads or writes out of place.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "ml/linalg/linalg.hpp"
#include "support/ml/matrices.hpp"

namespace quorvel::ml::linalg {
namespace {

using testing::random_matrix;

// Peak resident memory of this process, in bytes.
long peak_bytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss * 1024L;
}

// Solves a 200,000 x 3 system and exits 0 when it was right and stayed
// under 1 GB; the full m x m U would be 320 GB.
[[noreturn]] void tall_least_squares() {
  const std::size_t m = 200'000;
  const Matrix a = random_matrix(m, 3, 77);
  Matrix b(m, 1);
  for (std::size_t i = 0; i < m; ++i) b(i, 0) = 2 * a(i, 0) - a(i, 1) + 0.5 * a(i, 2);
  auto x = lstsq(a, b);
  const bool right = x.ok() && std::fabs((*x)(0, 0) - 2) < 1e-9 && std::fabs((*x)(1, 0) + 1) < 1e-9 &&
                     std::fabs((*x)(2, 0) - 0.5) < 1e-9;
  std::exit(right && peak_bytes() < (1L << 30) ? 0 : 1);
}

TEST(LinalgReliability, TallLeastSquaresStaysUnderOneGigabyte) {
  // In a process of its own, so the peak is this solve's alone.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(tall_least_squares(), ::testing::ExitedWithCode(0), "");
}

TEST(LinalgReliability, ZeroColumnsKeepCoordinateDescentFinite) {
  Matrix x = random_matrix(30, 5, 12);
  for (std::size_t i = 0; i < x.rows(); ++i) {
    x(i, 1) = 0.0;
    x(i, 4) = 0.0;
  }
  std::vector<double> y(30);
  for (std::size_t i = 0; i < 30; ++i) y[i] = x(i, 0) - 2 * x(i, 2) + 0.1 * std::sin(static_cast<double>(i));
  struct Case {
    double alpha, l1_ratio;
  };
  // l1_ratio 1 and alpha 0 both leave the ridge part at 0.
  for (const Case c : {Case{0.01, 1.0}, Case{0.0, 0.5}, Case{0.3, 1.0}}) {
    SCOPED_TRACE("alpha " + std::to_string(c.alpha) + " l1_ratio " + std::to_string(c.l1_ratio));
    auto r = coordinate_descent(x, y, 500, std::nullopt, c.alpha, c.l1_ratio, 1e-10);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->coef[1], 0.0);
    EXPECT_EQ(r->coef[4], 0.0);
    for (double w : r->coef) EXPECT_TRUE(std::isfinite(w));
    for (double v : r->objective_history) EXPECT_TRUE(std::isfinite(v));
    EXPECT_TRUE(r->converged);
  }
  // A nonzero start on a zero column is reset to 0.0 as well.
  const std::vector<double> start{0, 3, 0, 0, -1};
  auto r = coordinate_descent(x, y, 50, VectorView(start), 0.01, 1.0, 1e-10);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->coef[1], 0.0);
  EXPECT_EQ(r->coef[4], 0.0);
}

}  // namespace
}  // namespace quorvel::ml::linalg
