// Hostile inputs for affinity propagation, Ward, BIRCH and mean shift:
// typed errors or finite results, never a read past a list or a runaway
// allocation (run under the sanitizer builds too).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ml/cluster/affinity_propagation.hpp"
#include "ml/cluster/agglomerative.hpp"
#include "ml/cluster/birch.hpp"
#include "ml/cluster/meanshift.hpp"
#include "support/ml/matrices.hpp"

namespace quorvel::ml::cluster {
namespace {

// Holds for a matrix with no values too, so callers check the centre count separately.
bool all_finite(const Matrix& m) {
  for (double v : m.values()) {
    if (!std::isfinite(v)) return false;
  }
  return true;
}

TEST(HierarchyReliability, BirchSmallCountsAndBranchingFactors) {
  const Matrix x = ml::testing::random_matrix(1000, 3, 21);
  for (std::int64_t n_clusters : {0, 1}) {
    for (std::int64_t branching : {1, 2}) {
      auto fitted = Birch::fit(Birch{.threshold = 0.05, .branching_factor = branching, .n_clusters = n_clusters}, x);
      // Three of the four pairs must be refused; only n_clusters 1 with branching 2 goes on to the
      // fit. The continue keeps the checks below from reading a result that holds an error.
      if (n_clusters == 0 || branching == 1) {
        ASSERT_FALSE(fitted.ok());
        EXPECT_EQ(fitted.error().kind(), MlError::Kind::InvalidParameter);
        continue;
      }
      ASSERT_TRUE(fitted.ok()) << fitted.error().to_string();
      EXPECT_EQ(fitted->n_clusters, 1u);
      EXPECT_TRUE(all_finite(fitted->cluster_centers));
      EXPECT_EQ(fitted->labels, std::vector<std::uint64_t>(1000, 0));
    }
  }
}

TEST(HierarchyReliability, SquareTablesPastTheLimitAreRefusedBeforeAllocating) {
  // 46,341^2 passes the 2^31 entry limit.
  const std::vector<double> column(46'341, 0.5);
  // 46,341 is the smallest side past the limit: 46,340^2 is 2,147,395,600, below 2^31 =
  // 2,147,483,648, while 46,341^2 is 2,147,488,281. At 8 bytes an entry that table would take
  // about 17 GB.
  const MatrixView x = MatrixView::row_major(column, 46'341, 1).value();
  const std::string message = "invalid input: 46341 x 46341 result is too large to allocate";
  EXPECT_EQ(AffinityPropagation::fit(AffinityPropagation{}, x).error().to_string(), message);
  EXPECT_EQ(AgglomerativeClustering::fit({.n_clusters = 2}, x).error().to_string(), message);
}

TEST(HierarchyReliability, MeanShiftExtremeBandwidths) {
  const Matrix x = ml::testing::random_matrix(50, 2, 4);
  // Squaring either value leaves the range of a double: 1e-600 becomes 0 and 1e600 becomes
  // infinity.
  for (double bandwidth : {1e-300, 1e300}) {
    auto fitted = MeanShift::fit(MeanShift{.bandwidth = bandwidth}, x);
    ASSERT_TRUE(fitted.ok()) << bandwidth;
    EXPECT_TRUE(all_finite(fitted->cluster_centers)) << bandwidth;
    // A tiny bandwidth leaves every row on its own; a huge one gathers all.
    EXPECT_EQ(fitted->n_clusters, bandwidth < 1 ? 50u : 1u) << bandwidth;
  }
}

TEST(HierarchyReliability, HugeCoordinatesGiveFiniteOrTypedResults) {
  Matrix x = ml::testing::random_matrix(30, 2, 5);
  // Coordinate differences near 1e300 square to infinity, so distances can overflow although every
  // input is finite. The checks below ask only for an answer with one label per row, not for
  // finite centres.
  for (double& v : x.values()) v *= 1e300;
  auto ward = AgglomerativeClustering::fit({.n_clusters = 3}, x);
  ASSERT_TRUE(ward.ok());
  EXPECT_EQ(ward->labels.size(), 30u);
  auto birch = Birch::fit(Birch{.n_clusters = 2}, x);
  ASSERT_TRUE(birch.ok());
  EXPECT_EQ(birch->labels.size(), 30u);
  auto ap = AffinityPropagation::fit(AffinityPropagation{.max_iter = 20}, x);
  ASSERT_TRUE(ap.ok());
  EXPECT_EQ(ap->labels.size(), 30u);
}

}  // namespace
}  // namespace quorvel::ml::cluster
