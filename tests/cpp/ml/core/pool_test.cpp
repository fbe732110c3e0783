#include "ml/core/pool.hpp"

#include <gtest/gtest.h>

#include <oneapi/tbb/parallel_for.h>

#include <atomic>
#include <numeric>
#include <vector>

extern "C" int openblas_get_num_threads(void);

namespace quorvel::ml {
namespace {

TEST(Pool, OneSharedArenaWithSingleThreadedBlas) {
  tbb::task_arena& a = pool();
  EXPECT_EQ(&a, &pool());
  EXPECT_GE(a.max_concurrency(), 1);
  // From the first use of the pool on, BLAS never splits work itself.
  EXPECT_EQ(openblas_get_num_threads(), 1);

  // Work split by fixed ranges and summed in index order gives one answer
  // whatever the threads do.
  std::vector<double> parts(64);
  a.execute([&] {
    tbb::parallel_for(std::size_t{0}, parts.size(), [&](std::size_t i) {
      double s = 0;
      for (int k = 1; k <= 1000; ++k) s += 1.0 / (static_cast<double>(i) * 1000 + k);
      parts[i] = s;
    });
  });
  double serial = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    double s = 0;
    for (int k = 1; k <= 1000; ++k) s += 1.0 / (static_cast<double>(i) * 1000 + k);
    EXPECT_EQ(parts[i], s);
    serial += s;
  }
  EXPECT_EQ(std::accumulate(parts.begin(), parts.end(), 0.0), serial);
}

}  // namespace
}  // namespace quorvel::ml
