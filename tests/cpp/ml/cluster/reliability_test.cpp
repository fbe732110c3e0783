// Thread-count independence of the pooled k-means runs, and typed refusals
// of inputs too large to fit.
#include <gtest/gtest.h>
#include <oneapi/tbb/global_control.h>

#include <cstddef>
#include <string>
#include <vector>

#include "ml/cluster/kmeans.hpp"
#include "ml/cluster/mini_batch_kmeans.hpp"
#include "ml/cluster/spectral.hpp"
#include "support/ml/matrices.hpp"

namespace quorvel::ml::cluster {
namespace {

// Adds plain row sums in row order on one thread. Tests compare it with == against the fit's
// inertia, so the pooled code has to group its additions the same way.
double recomputed_inertia(MatrixView x, const FittedKMeans& fitted) {
  double total = 0.0;
  for (std::size_t i = 0; i < x.rows(); ++i) {
    double row = 0.0;
    for (std::size_t f = 0; f < x.cols(); ++f) {
      const double diff = x(i, f) - fitted.cluster_centers(static_cast<std::size_t>(fitted.labels[i]), f);
      row += diff * diff;
    }
    total += row;
  }
  return total;
}

// Enough rows for the update's many-chunk path (its partial sums one chunk
// per pool task, the block labelled and added in one go).
TEST(KMeansReliability, ManyChunkStepsGiveBitIdenticalFitsOnAnyThreadCount) {
  const Matrix x = ml::testing::random_matrix(70'000, 6, 79);
  const KMeans config{.random_state = 11, .n_clusters = 4, .max_iter = 12, .n_init = 3};
  // Declared outside the block because the block exists to end the one-thread limit. While several
  // limits are alive oneTBB applies the smallest, so without that scope the later fits would also
  // run on one thread and the comparison would prove nothing.
  FittedKMeans reference;
  {
    const tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
    reference = KMeans::fit(config, x).value();
  }
  // The agreement between thread counts would also hold for a reference that is wrong in the same
  // way each time, so it is first checked against a serial sum.
  EXPECT_EQ(reference.inertia, recomputed_inertia(x, reference));
  for (std::size_t threads : {3, 16}) {
    // This is an upper bound on the threads, not a demand; a machine with fewer cores may use
    // fewer than 16.
    const tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
    ASSERT_EQ(KMeans::fit(config, x).value(), reference) << threads << " threads";
  }
}

TEST(KMeansReliability, OneSeedGivesBitIdenticalFitsOnAnyThreadCount) {
  const Matrix x = ml::testing::random_matrix(400, 4, 77);
  const KMeans config{.random_state = 2024, .n_clusters = 6, .max_iter = 60, .n_init = 10};
  FittedKMeans reference;
  {
    const tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
    reference = KMeans::fit(config, x).value();
  }
  EXPECT_EQ(reference.inertia, recomputed_inertia(x, reference));
  for (std::size_t threads : {1, 4, 16}) {
    const tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
    // Tasks can be scheduled differently on each run, so one match says little. Three limits with
    // 20 runs each give 60 fits that must all equal the reference.
    for (int run = 0; run < 20; ++run) {
      auto fitted = KMeans::fit(config, x);
      ASSERT_TRUE(fitted.ok());
      // Bit-identical: centres, labels, inertia and n_iter compare exactly.
      ASSERT_EQ(fitted.value(), reference) << threads << " threads, run " << run;
    }
  }
}

TEST(KMeansReliability, PooledBlocksGiveBitIdenticalFitsOnAnyThreadCount) {
  // Past the row and feature blocks that the passes split over the pool.
  const Matrix x = ml::testing::random_matrix(9000, 19, 78);
  const KMeans kmeans{.random_state = 7, .n_clusters = 5, .max_iter = 30, .n_init = 3};
  // A batch of 700 is far below the 9,000 rows, so the mini-batch fit works on samples while its
  // final labels still cover every row.
  const MiniBatchKMeans mini{.random_state = 7, .n_clusters = 5, .batch_size = 700, .max_iter = 20, .n_init = 4};
  FittedKMeans reference;
  FittedMiniBatchKMeans mini_reference;
  {
    const tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
    reference = KMeans::fit(kmeans, x).value();
    mini_reference = MiniBatchKMeans::fit(mini, x).value();
  }
  EXPECT_EQ(reference.inertia, recomputed_inertia(x, reference));
  for (std::size_t threads : {2, 16}) {
    const tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
    for (int run = 0; run < 3; ++run) {
      ASSERT_EQ(KMeans::fit(kmeans, x).value(), reference) << threads << " threads, run " << run;
      // Both algorithms run under the same limit, and the ASSERT ends the test at the first
      // mismatch, naming the thread count and the run.
      ASSERT_EQ(MiniBatchKMeans::fit(mini, x).value(), mini_reference) << threads << " threads, run " << run;
    }
  }
}

TEST(KMeansReliability, OversizedInputsGiveTypedErrors) {
  const std::vector<double> none;
  // Describes the rows without storing them, so a fit that went on to read or allocate would not
  // go unnoticed.
  auto tall = MatrixView::over(none, 0, 5'000'000'000, 0, 0, 1);
  ASSERT_TRUE(tall.ok());
  const std::string want = "invalid input: 5000000000 x 1 result is too large to allocate";
  auto kmeans = KMeans::fit({.random_state = 1}, tall.value());
  ASSERT_FALSE(kmeans.ok());
  EXPECT_EQ(kmeans.error().to_string(), want);
  auto mini = MiniBatchKMeans::fit({.random_state = 1}, tall.value());
  ASSERT_FALSE(mini.ok());
  EXPECT_EQ(mini.error().to_string(), want);
  auto spectral = SpectralClustering::fit({.random_state = 1}, tall.value());
  ASSERT_FALSE(spectral.ok());
  // Spectral clustering is refused for a square table, not a single column. The product, 2.5e19,
  // is past 2^64 (about 1.8e19) and would wrap in 64-bit arithmetic, so this case also covers a
  // size that cannot be computed by plain multiplication.
  EXPECT_EQ(spectral.error().to_string(), "invalid input: 5000000000 x 5000000000 result is too large to allocate");
}

}  // namespace
}  // namespace quorvel::ml::cluster
