// Affinity propagation and mean shift: the worked examples, the check
// order and the edge cases of their message passing and shifting.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "blobs.hpp"
#include "ml/cluster/affinity_propagation.hpp"
#include "ml/cluster/meanshift.hpp"
#include "support/ml/matrices.hpp"

namespace quorvel::ml::cluster {
namespace {

using ml::testing::matrix_of;
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// Widens signed affinity propagation labels to the unsigned type is_blob_partition takes. A -1
// would wrap to 18446744073709551615 and look like one more cluster, so the caller checks
// n_clusters beside it.
std::vector<std::uint64_t> as_unsigned(const std::vector<std::int64_t>& labels) {
  return std::vector<std::uint64_t>(labels.begin(), labels.end());
}

// The first case breaks two rules at once, a NaN row and damping 0.2, and expects the message for
// the input, which pins the data check ahead of the parameter checks. The later cases use valid
// rows and break one rule each, so they fix the wording and not the order.
TEST(AffinityPropagation, RefusalsInTheirOrder) {
  const Matrix x = matrix_of({{0}, {1}});
  struct Case {
    const char* what;
    Matrix x;
    AffinityPropagation config;
    std::string message;
  };
  const Case cases[] = {
      {"NaN input before damping", matrix_of({{kNan}}), AffinityPropagation{.damping = 0.2},
       "invalid input: input contains NaN \u2014 preprocess with imputation or removal"},
      {"damping 0.4", x, AffinityPropagation{.damping = 0.4}, "invalid parameter `damping`: must be in [0.5, 1.0)"},
      {"damping 1.0", x, AffinityPropagation{.damping = 1.0}, "invalid parameter `damping`: must be in [0.5, 1.0)"},
      {"damping NaN", x, AffinityPropagation{.damping = kNan}, "invalid parameter `damping`: must not be NaN"},
      {"max_iter 0", x, AffinityPropagation{.max_iter = 0}, "invalid parameter `max_iter`: must be >= 1"},
      {"max_iter -1", x, AffinityPropagation{.max_iter = -1}, "invalid parameter `max_iter`: must be >= 1, got -1"},
      {"convergence_iter -1", x, AffinityPropagation{.convergence_iter = -1},
       "invalid parameter `convergence_iter`: must be >= 0, got -1"},
      {"preference NaN", x, AffinityPropagation{.preference = kNan},
       "invalid parameter `preference`: must not be NaN"},
  };
  for (const Case& c : cases) {
    auto fitted = AffinityPropagation::fit(c.config, c.x);
    // Stops the test here when a fit unexpectedly succeeds, because the next line reads the error.
    ASSERT_FALSE(fitted.ok()) << c.what;
    EXPECT_EQ(fitted.error().to_string(), c.message) << c.what;
  }
  // Damping 0.5 is the inclusive end of the range; the table covers the excluded end, 1.0.
  EXPECT_TRUE(AffinityPropagation::fit(AffinityPropagation{.damping = 0.5}, x).ok());
}

// Finding no exemplar is a successful fit: labels are -1, the centre matrix has no rows and
// predict answers -1 for each row. Preference 0 makes both rows exemplars of themselves, so the
// centres equal the input.
TEST(AffinityPropagation, TwoRowsWithAndWithoutPreference) {
  const Matrix x = matrix_of({{0, 0}, {3, 4}});
  const FittedAffinityPropagation none = AffinityPropagation::fit(AffinityPropagation{}, x).value();
  EXPECT_EQ(none.labels, (std::vector<std::int64_t>{-1, -1}));
  EXPECT_EQ(none.n_clusters, 0u);
  EXPECT_EQ(none.n_iter, 15u);
  EXPECT_EQ(none.cluster_centers.rows(), 0u);
  EXPECT_EQ(AffinityPropagation::predict(none, x), (std::vector<double>{-1.0, -1.0}));

  const FittedAffinityPropagation both = AffinityPropagation::fit(AffinityPropagation{.preference = 0.0}, x).value();
  EXPECT_EQ(both.labels, (std::vector<std::int64_t>{0, 1}));
  EXPECT_EQ(both.cluster_centers_indices, (std::vector<std::size_t>{0, 1}));
  // One more pass than the 15 above: the exemplar set goes from empty to both rows in the first
  // pass, and the run of unchanged sets is counted only after that.
  EXPECT_EQ(both.n_iter, 16u);
  EXPECT_EQ(both.cluster_centers, x);
}

TEST(AffinityPropagation, IterationCountsAndSmallInputs) {
  const Matrix x = matrix_of({{0}, {1}});
  // convergence_iter 0 stops at the first unchanged set, as 1 does.
  EXPECT_EQ(AffinityPropagation::fit(AffinityPropagation{.convergence_iter = 0}, x)->n_iter, 1u);
  EXPECT_EQ(AffinityPropagation::fit(AffinityPropagation{.convergence_iter = 1}, x)->n_iter, 1u);
  // Preference 0 changes the exemplar set in the first pass, so it is the cap and not convergence
  // that ends this run. Reaching the cap still returns a fitted model.
  EXPECT_EQ(AffinityPropagation::fit(AffinityPropagation{.max_iter = 1, .preference = 0.0}, x)->n_iter, 1u);
  // Zero rows are accepted here, unlike in mean shift, and the centre matrix keeps the input's 3
  // columns.
  const auto empty = AffinityPropagation::fit(AffinityPropagation{}, Matrix(0, 3)).value();
  EXPECT_TRUE(empty.labels.empty());
  EXPECT_EQ(empty.cluster_centers.cols(), 3u);
  // A lone row is its own exemplar without a single message pass, hence n_iter 0 and label 0 where
  // the two-row fit without a preference gave -1.
  const auto one = AffinityPropagation::fit(AffinityPropagation{}, matrix_of({{7, 8}})).value();
  EXPECT_EQ(one.labels, (std::vector<std::int64_t>{0}));
  EXPECT_EQ(one.n_iter, 0u);
  EXPECT_EQ(one.cluster_centers, matrix_of({{7, 8}}));
}

TEST(AffinityPropagation, FindsTheThreeBlobs) {
  // A preference above every similarity between blobs: with the median one
  // an exemplar more similar to another exemplar than to its own preference
  // takes that exemplar's position, as the labelling rule has it.
  const Matrix x = testing::blobs();
  const auto fitted = AffinityPropagation::fit(AffinityPropagation{.damping = 0.7, .preference = -10.0}, x).value();
  EXPECT_EQ(fitted.n_clusters, 3u);
  EXPECT_TRUE(testing::is_blob_partition(as_unsigned(fitted.labels)));
  // predict is the nearest exemplar.
  const std::vector<double> predicted = AffinityPropagation::predict(fitted, x);
  // Holds only while the centre rows stand in label order, since predict returns a centre's row
  // index. Reordering the centres without renumbering the labels would break it.
  for (std::size_t i = 0; i < x.rows(); ++i) EXPECT_EQ(predicted[i], static_cast<double>(fitted.labels[i])) << i;
}

// Zero rows together with bandwidth -1 must report the missing rows, so the input is checked
// first. The max_iter limit is 0 here, not 1 as in affinity propagation, because zero passes is a
// usable setting in the examples below.
TEST(MeanShift, RefusalsInTheirOrder) {
  struct Case {
    const char* what;
    Matrix x;
    MeanShift config;
    std::string message;
  };
  const Case cases[] = {
      {"no rows before the bandwidth", Matrix(0, 2), MeanShift{.bandwidth = -1.0},
       "invalid input: input data must have at least 1 sample"},
      {"bandwidth 0", matrix_of({{1}}), MeanShift{.bandwidth = 0.0}, "invalid parameter `bandwidth`: must be > 0"},
      {"bandwidth NaN", matrix_of({{1}}), MeanShift{.bandwidth = kNan},
       "invalid parameter `bandwidth`: must not be NaN"},
      {"max_iter -1", matrix_of({{1}}), MeanShift{.max_iter = -1}, "invalid parameter `max_iter`: must be >= 0, got -1"},
  };
  for (const Case& c : cases) {
    auto fitted = MeanShift::fit(c.config, c.x);
    ASSERT_FALSE(fitted.ok()) << c.what;
    EXPECT_EQ(fitted.error().to_string(), c.message) << c.what;
  }
}

TEST(MeanShift, WorkedExamples) {
  struct Case {
    const char* what;
    Matrix x;
    MeanShift config;
    std::vector<std::uint64_t> labels;
    std::vector<double> centres;  // one feature
    double bandwidth;
    std::uint64_t n_iter;
  };
  // At bandwidth 1, rows 0 and 1 each see the other, both move to 0.5 and merge; the second pass
  // finds nothing moving, so n_iter is 2. With max_iter 0 and bandwidth 2, row 0.95 joins 0
  // although 1.5 is nearer, and the centre is the mean of the members, 0.95 / 2 = 0.475. Identical
  // rows give bandwidth 0, and a distance of 0 is not strictly below half of that, so each row
  // stays a cluster of its own.
  const Case cases[] = {
      {"estimated bandwidth", matrix_of({{0}, {1}, {10}}), MeanShift{}, {0, 0, 1}, {0.5, 10}, 1.0, 2},
      {"given bandwidth 1", matrix_of({{0}, {1}, {10}}), MeanShift{.bandwidth = 1.0}, {0, 0, 1}, {0.5, 10}, 1.0, 2},
      {"max_iter 0", matrix_of({{0}, {1.5}, {0.95}}), MeanShift{.bandwidth = 2.0, .max_iter = 0}, {0, 1, 0},
       {0.475, 1.5}, 2.0, 0},
      {"one sample", matrix_of({{4}}), MeanShift{}, {0}, {4}, 1.0, 1},
      {"two samples", matrix_of({{0}, {3}}), MeanShift{.max_iter = 0}, {0, 1}, {0, 3}, 3.0, 0},
      {"identical samples", matrix_of({{2}, {2}, {2}}), MeanShift{}, {0, 1, 2}, {2, 2, 2}, 0.0, 1},
  };
  for (const Case& c : cases) {
    auto fitted = MeanShift::fit(c.config, c.x);
    // The streamed text is evaluated only when the assertion fails, so error() is not called on a
    // successful fit.
    ASSERT_TRUE(fitted.ok()) << c.what << ": " << fitted.error().to_string();
    EXPECT_EQ(fitted->labels, c.labels) << c.what;
    // With one feature the flat values are one number per centre, in label order. Exact comparison
    // works because the expected means, 0.5 and 0.475, come from halving, which loses no bits.
    EXPECT_EQ(std::vector<double>(fitted->cluster_centers.values().begin(), fitted->cluster_centers.values().end()),
              c.centres)
        << c.what;
    EXPECT_EQ(fitted->n_clusters, c.centres.size()) << c.what;
    EXPECT_EQ(fitted->bandwidth, c.bandwidth) << c.what;
    EXPECT_EQ(fitted->n_iter, c.n_iter) << c.what;
  }
}

TEST(MeanShift, GroupingTakesTheFirstCentreStrictlyWithinHalfTheBandwidth) {
  // With max_iter 0 the modes are the rows: 1.0 is exactly bandwidth / 2
  // from 0 and starts a cluster of its own; 0.9 is within both 0 and 1.0
  // and takes the earlier.
  const auto fitted = MeanShift::fit(MeanShift{.bandwidth = 2.0, .max_iter = 0}, matrix_of({{0}, {1.0}, {0.9}})).value();
  EXPECT_EQ(fitted.labels, (std::vector<std::uint64_t>{0, 1, 0}));
  // Here the rows do shift before grouping, as max_iter keeps its default. The labels are already
  // unsigned and need no conversion.
  const auto blobs = MeanShift::fit(MeanShift{.bandwidth = 2.0}, testing::blobs()).value();
  EXPECT_TRUE(testing::is_blob_partition(blobs.labels));
}

}  // namespace
}  // namespace quorvel::ml::cluster
