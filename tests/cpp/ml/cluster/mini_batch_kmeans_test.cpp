/*
 * Checks mini-batch k-means through its error texts, its iteration counts and the link between its
 * centres, labels and inertia. The fits use fixed seeds, so their results can be compared from one
 * configuration to another. A fit stopped before its first iteration exposes the seeding, which
 * then serves as the reference for a fit whose batches are empty. Labels are checked against the
 * shared nearest-centre helper, and inertia against a sum over those labels.
 */
#include "ml/cluster/mini_batch_kmeans.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "blobs.hpp"
#include "ml/cluster/frame.hpp"
#include "support/ml/matrices.hpp"

namespace quorvel::ml::cluster {
namespace {

using ml::testing::matrix_of;
using ml::testing::random_matrix;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

template <class T>
std::string error_text(const Result<T, MlError>& r) {
  return r.ok() ? std::string("answered") : r.error().to_string();
}

// Takes the stored labels as they are and does not look for the nearest centre itself. The result
// is the nearest-centre inertia only if the labels are right, so they need a check of their own
// next to it.
double nearest_inertia(MatrixView x, const FittedMiniBatchKMeans& fitted) {
  double total = 0.0;
  for (std::size_t i = 0; i < x.rows(); ++i) {
    total += squared_distance(x, i, fitted.cluster_centers.view(), static_cast<std::size_t>(fitted.labels[i]),
                              x.cols());
  }
  return total;
}

TEST(MiniBatchKMeans, RefusalsInTheirOrder) {
  const Matrix five = matrix_of({{0, 1}, {1, 1}, {2, 0}, {3, 3}, {4, 1}});
  Matrix nan_first = five;
  nan_first(0, 0) = kNaN;
  struct Case {
    const char* name;
    MiniBatchKMeans config;
    const Matrix* x;
    std::string want;
  };
  // The NaN case also has too many clusters, so its text shows which check comes first. A
  // batch_size of 0 is not listed because it is accepted; only negative sizes are refused.
  const std::vector<Case> cases{
      {"too many clusters", {.n_clusters = 8}, &five, "invalid parameter `n_clusters`: must be in [1, 5], got 8"},
      {"negative clusters", {.n_clusters = -1}, &five, "invalid parameter `n_clusters`: must be in [1, 5], got -1"},
      {"NaN first", {.n_clusters = 8}, &nan_first,
       "invalid input: input contains NaN \u2014 preprocess with imputation or removal"},
      {"negative batch", {.n_clusters = 2, .batch_size = -1}, &five,
       "invalid parameter `batch_size`: must be >= 0, got -1"},
      {"negative max_iter", {.n_clusters = 2, .max_iter = -1}, &five,
       "invalid parameter `max_iter`: must be >= 0, got -1"},
      {"NaN tol", {.n_clusters = 2, .tol = kNaN}, &five, "invalid parameter `tol`: must not be NaN"},
      {"negative n_init", {.n_clusters = 2, .n_init = -1}, &five,
       "invalid parameter `n_init`: must be >= 0, got -1"},
      {"no runs", {.n_clusters = 2, .n_init = 0}, &five,
       "invalid input: MiniBatchKMeans failed to produce any result"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_text(MiniBatchKMeans::fit(c.config, *c.x)), c.want) << c.name;
  const std::vector<double> none;
  // Five billion rows are described over an empty vector, so the refusal is reached without a real
  // buffer of that size.
  auto huge = MatrixView::over(none, 0, 5'000'000'000, 0, 0, 1);
  EXPECT_EQ(error_text(MiniBatchKMeans::fit({.random_state = 1}, huge.value())),
            "invalid input: 5000000000 x 1 result is too large to allocate");
}

TEST(MiniBatchKMeans, IterationCountsAndTheSeeding) {
  const Matrix x = random_matrix(50, 3, 4);
  const MiniBatchKMeans base{.random_state = 6, .n_clusters = 4, .n_init = 1};
  MiniBatchKMeans config = base;
  // With no iterations the centres are just the seeding. Each later variant starts again from
  // base, so only the fields it sets differ from this fit.
  config.max_iter = 0;
  auto seeded = MiniBatchKMeans::fit(config, x);
  ASSERT_TRUE(seeded.ok());
  EXPECT_EQ(seeded.value().n_iter, 0u);

  // An empty batch moves nothing: one iteration, the seeding kept.
  config = base;
  config.batch_size = 0;
  auto empty = MiniBatchKMeans::fit(config, x);
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty.value().n_iter, 1u);
  // Both fits share the seed and n_init, so they start from the same centres and must still agree
  // after an iteration without rows.
  EXPECT_EQ(empty.value().cluster_centers, seeded.value().cluster_centers);

  config = base;
  config.tol = 0.0;
  config.max_iter = 9;
  auto exact = MiniBatchKMeans::fit(config, x);
  ASSERT_TRUE(exact.ok());
  // A tolerance of 0 never ends the run early, so the count reaches max_iter.
  EXPECT_EQ(exact.value().n_iter, 9u);

  // Labels and inertia are the nearest-centre rule on the final centres.
  for (const auto* fitted : {&seeded.value(), &empty.value(), &exact.value()}) {
    // This has to hold after no iteration, an empty one and a full run alike: labels belong to the
    // centres that are returned, not to those of an earlier step.
    EXPECT_EQ(fitted->labels, nearest_centre_labels(fitted->cluster_centers.view(), x));
    EXPECT_NEAR(fitted->inertia, nearest_inertia(x, *fitted), 1e-12);
  }
  EXPECT_EQ(MiniBatchKMeans::predict(exact.value(), x),
            labels_as_floats(nearest_centre_labels(exact.value().cluster_centers.view(), x)));
}

TEST(MiniBatchKMeans, OneCentreIsTheMeanOfEveryRowItAbsorbed) {
  // With one centre every batch row moves it by 1 / (rows so far), so after
  // any number of iterations it is the running mean of the rows drawn; a
  // batch larger than X draws n rows with replacement. The mean of the
  // drawn rows lies inside the rows' range whatever was drawn.
  const Matrix x = matrix_of({{0, 10}, {1, 10}, {2, 10}, {3, 10}});
  auto fitted = MiniBatchKMeans::fit({.random_state = 2, .n_clusters = 1, .batch_size = 50, .max_iter = 3,
                                      .tol = 0.0, .n_init = 1},
                                     x);
  ASSERT_TRUE(fitted.ok());
  EXPECT_EQ(fitted.value().n_iter, 3u);
  // The second column is 10 in every row, so any mean of drawn rows is 10 up to rounding.
  EXPECT_NEAR(fitted.value().cluster_centers(0, 1), 10.0, 1e-12);
  // These limits are narrower than the rows' range of 0 to 3, so unlike the range they do not hold
  // for every possible draw and rest on the fixed seed. Even draws would average near 1.5.
  EXPECT_GT(fitted.value().cluster_centers(0, 0), 0.5);
  EXPECT_LT(fitted.value().cluster_centers(0, 0), 2.5);
}

TEST(MiniBatchKMeans, FindsThePeersPartitionOnSeparatedBlobs) {
  const Matrix x = testing::blobs();
  // A batch of 12 is a third of the 36 rows, so no single step sees the whole set.
  auto fitted = MiniBatchKMeans::fit({.random_state = 0, .n_clusters = 3, .batch_size = 12}, x);
  ASSERT_TRUE(fitted.ok());
  EXPECT_TRUE(testing::is_blob_partition(fitted.value().labels));
  // Within 1% of the peer's Lloyd optimum (scikit-learn KMeans inertia).
  EXPECT_NEAR(fitted.value().inertia, 5.743817237600092, 0.01 * 5.743817237600092);
  auto again = MiniBatchKMeans::fit({.random_state = 0, .n_clusters = 3, .batch_size = 12}, x);
  // The same seed has to give the same fit, compared exactly and not within the 1% allowed above.
  EXPECT_EQ(fitted.value(), again.value());
}

}  // namespace
}  // namespace quorvel::ml::cluster
