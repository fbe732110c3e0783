// The density members give the same bits on any pool size and any layout
// of X, and refuse inputs whose distance matrix cannot be held with a
// typed error before allocating.
#include <gtest/gtest.h>
#include <oneapi/tbb/global_control.h>

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "ml/cluster/dbscan.hpp"
#include "ml/cluster/hdbscan.hpp"
#include "ml/cluster/optics.hpp"
#include "ml/cluster/pairwise_distance.hpp"
#include "support/ml/matrices.hpp"

namespace quorvel::ml::cluster {
namespace {

// 2,000 rows on a coarse grid (many equal distances), the last 500 exact
// copies of earlier rows.
Matrix tied_rows() {
  Matrix x = ml::testing::random_matrix(2000, 3, 4242);
  for (std::size_t i = 0; i < 1500; ++i) {
    // Truncates towards zero to a multiple of 1/8, so 0.3 becomes 2 / 8 = 0.25. Such values are
    // exact in binary, which makes equal distances truly equal.
    for (std::size_t f = 0; f < 3; ++f) x(i, f) = static_cast<double>(static_cast<int>(x(i, f) * 8.0)) / 8.0;
  }
  for (std::size_t i = 1500; i < 2000; ++i) {
    // The source index is below 1500, so a copy is taken from a row already on the grid: row 1500
    // copies row 0, row 1501 row 7. This loop therefore has to follow the first.
    for (std::size_t f = 0; f < 3; ++f) x(i, f) = x((i * 7) % 1500, f);
  }
  return x;
}

struct DensityRun {
  Matrix distances;
  Matrix distances_of_transposed;
  FittedDBSCAN dbscan;
  FittedOPTICS optics;
  FittedHDBSCAN hdbscan;
};

DensityRun run_all(const Matrix& x, const Matrix& x_transposed_copy) {
  DensityRun run;
  run.distances = pairwise_distance_matrix(x).value();
  // Turning the transposed copy back gives a view with the values of x but the other memory
  // layout.
  run.distances_of_transposed = pairwise_distance_matrix(x_transposed_copy.view().transposed()).value();
  run.dbscan = DBSCAN::fit(DBSCAN{.eps = 0.2, .min_samples = 5}, x).value();
  run.optics = OPTICS::fit(OPTICS{.min_samples = 5, .max_eps = 0.5}, x).value();
  run.hdbscan = HDBSCAN::fit(HDBSCAN{.min_cluster_size = 10, .min_samples = {}}, x).value();
  return run;
}

TEST(DensityReliability, SameBitsOnEveryThreadCountAndLayout) {
  const Matrix x = tied_rows();
  Matrix xt(x.cols(), x.rows());
  for (std::size_t i = 0; i < x.rows(); ++i) {
    for (std::size_t f = 0; f < x.cols(); ++f) xt(f, i) = x(i, f);
  }
  DensityRun reference;
  {
    // The block ends this limit before the wider ones begin. While several such controls are alive
    // the smallest applies, so without it the later runs would stay on one thread.
    const tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
    reference = run_all(x, xt);
  }
  EXPECT_EQ(reference.distances, reference.distances_of_transposed);
  // Guards against a pass in which every row is noise and the labels agree trivially.
  EXPECT_GT(reference.dbscan.n_clusters, 0u);
  for (std::size_t threads : {4, 16}) {
    const tbb::global_control wide(tbb::global_control::max_allowed_parallelism, threads);
    const DensityRun run = run_all(x, xt);
    EXPECT_EQ(run.distances, reference.distances) << threads;
    // Compared with the plain layout's distances, so one check covers both thread count and
    // layout.
    EXPECT_EQ(run.distances_of_transposed, reference.distances) << threads;
    EXPECT_EQ(run.dbscan.labels, reference.dbscan.labels) << threads;
    EXPECT_EQ(run.dbscan.core_sample_indices, reference.dbscan.core_sample_indices) << threads;
    // Ties leave several orders possible, so the exact order is checked, not just the clusters.
    EXPECT_EQ(run.optics.ordering, reference.optics.ordering) << threads;
    EXPECT_EQ(run.optics.reachability, reference.optics.reachability) << threads;
    EXPECT_EQ(run.optics.labels, reference.optics.labels) << threads;
    EXPECT_EQ(run.hdbscan.labels, reference.hdbscan.labels) << threads;
  }
}

TEST(DensityReliability, MatricesPastTheSizeLimitAreRefusedBeforeAllocating) {
  const std::vector<double> one{0.0};
  // Every row reads the same value: an input of any height over one double.
  const MatrixView tall = MatrixView::over(std::span<const double>(one), 0, 50'000, 1, 0, 1).value();
  // Here 5e9 * 5e9 = 2.5e19 exceeds 64 bits, so a size check that simply multiplied would wrap.
  // Having no columns must not bypass the limit, because the result depends on rows alone.
  const MatrixView no_columns = MatrixView::over(std::span<const double>(one), 0, 5'000'000'000, 0, 0, 1).value();
  for (const MatrixView x : {tall, no_columns}) {
    const std::string want =
        "invalid input: " + std::to_string(x.rows()) + " x " + std::to_string(x.rows()) + " result is too large to allocate";
    EXPECT_EQ(pairwise_distance_matrix(x).error().to_string(), want);
    // The three fits must pass on the very message of the distance matrix.
    EXPECT_EQ(DBSCAN::fit(DBSCAN{}, x).error().to_string(), want);
    EXPECT_EQ(OPTICS::fit(OPTICS{}, x).error().to_string(), want);
    EXPECT_EQ(HDBSCAN::fit(HDBSCAN{}, x).error().to_string(), want);
  }
}

}  // namespace
}  // namespace quorvel::ml::cluster
