/*
 * Checks k-means fits against results worked out independently: error texts, stored reference
 * centres, and a best run rebuilt by hand. A fit draws one seed per run from a master generator,
 * in order, and keeps the run with the smallest inertia; the tests repeat those draws and pass
 * each seed to kmeans_single_run. Many comparisons are exact, so they also pin down the order in
 * which sums are added. The data comes from fixed seeds or small literal matrices.
 */
#include "ml/cluster/kmeans.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "ml/cluster/frame.hpp"
#include "ml/core/checks.hpp"
#include "ml/core/rng.hpp"
#include "blobs.hpp"
#include "support/ml/matrices.hpp"

namespace quorvel::ml::cluster {
namespace {

using ml::testing::matrix_of;
using ml::testing::random_matrix;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A fit that unexpectedly succeeds yields "answered", so a failed comparison prints readable text
// and error() is never called on a result that holds a value.
template <class T>
std::string error_text(const Result<T, MlError>& r) {
  return r.ok() ? std::string("answered") : r.error().to_string();
}

using testing::blobs;

// Sums each row on its own and then adds the row totals in order. Tests compare the result with
// ==, and floating-point addition depends on grouping, so folding both loops into one running
// total could change the last bits and break them. Every label must be a valid row of
// cluster_centers.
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

TEST(KMeans, RefusalsInTheirOrder) {
  const Matrix five = matrix_of({{0, 1}, {1, 1}, {2, 0}, {3, 3}, {4, 1}});
  Matrix nan_first = five;
  nan_first(0, 0) = kNaN;
  Matrix inf_last = five;
  // The bad value sits in the last cell, so the check has to read the whole matrix to find it.
  // Negative infinity is reported with the same text.
  inf_last(4, 1) = -kInf;
  struct Case {
    const char* name;
    KMeans config;
    const Matrix* x;
    std::string want;
  };
  // The NaN case also asks for 8 clusters of 5 rows, which shows that the input values are checked
  // before n_clusters. n_init 0 passes the parameter checks, where only negatives are refused, and
  // then fails because no run produced a result.
  const std::vector<Case> cases{
      {"too many clusters", {.n_clusters = 8}, &five, "invalid parameter `n_clusters`: must be in [1, 5], got 8"},
      {"no clusters", {.n_clusters = 0}, &five, "invalid parameter `n_clusters`: must be in [1, 5], got 0"},
      {"negative clusters", {.n_clusters = -1}, &five, "invalid parameter `n_clusters`: must be in [1, 5], got -1"},
      {"NaN before clusters", {.n_clusters = 8}, &nan_first,
       "invalid input: input contains NaN \u2014 preprocess with imputation or removal"},
      {"infinity", {.n_clusters = 2}, &inf_last,
       "invalid input: input contains Inf \u2014 scale or clip extreme values"},
      {"negative max_iter", {.n_clusters = 2, .max_iter = -1}, &five,
       "invalid parameter `max_iter`: must be >= 0, got -1"},
      {"NaN tol", {.n_clusters = 2, .tol = kNaN}, &five, "invalid parameter `tol`: must not be NaN"},
      {"negative n_init", {.n_clusters = 2, .n_init = -1}, &five,
       "invalid parameter `n_init`: must be >= 0, got -1"},
      {"no runs", {.n_clusters = 2, .n_init = 0}, &five, "invalid input: KMeans failed to produce any result"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_text(KMeans::fit(c.config, *c.x)), c.want) << c.name;
  // Without rows the allowed range is [1, 0], which holds no number, so every cluster count is
  // refused.
  EXPECT_EQ(error_text(KMeans::fit({.n_clusters = 1}, Matrix(0, 3))),
            "invalid parameter `n_clusters`: must be in [1, 0], got 1");
}

TEST(KMeans, HugeRowCountsAreRefusedBeforeAllocating) {
  const std::vector<double> none;
  // The shift binds tighter than the bitwise or, so the second count is 2^31 + 1 = 2,147,483,649.
  // The views describe these rows over an empty vector, so the test itself needs no large buffer.
  for (std::size_t rows : {std::size_t{5'000'000'000}, std::size_t{1} << 31 | 1}) {
    auto view = MatrixView::over(none, 0, rows, 0, 0, 1);
    ASSERT_TRUE(view.ok());
    EXPECT_EQ(error_text(KMeans::fit({.random_state = 1, .n_clusters = 8}, view.value())),
              check_dense_size(rows, 1).error().to_string());
  }
}

TEST(KMeans, MatchesThePeerOnSeparatedBlobs) {
  const Matrix x = blobs();
  struct Case {
    std::int64_t k;
    double inertia;
    std::vector<std::vector<double>> centres;  // sorted
  };
  // With k = 2 the two blobs on the lower line share a centre: the mean of x = -0.018241936611 and
  // 5.024367228481 is 2.503062645935, the stored value.
  const std::vector<Case> cases{
      {2, 158.3112613413251, {{0.031278346762, 6.001078188107}, {2.503062645935, 0.00108411261}}},
      {3,
       5.743817237600092,
       {{-0.018241936611, 0.000884897798}, {0.031278346762, 6.001078188107}, {5.024367228481, 0.001283327422}}},
  };
  for (const Case& c : cases) {
    auto fitted = KMeans::fit({.random_state = 0, .n_clusters = c.k}, x);
    ASSERT_TRUE(fitted.ok());
    EXPECT_NEAR(fitted.value().inertia, c.inertia, 1e-9 * c.inertia) << c.k;
    std::vector<std::vector<double>> centres;
    for (std::size_t j = 0; j < static_cast<std::size_t>(c.k); ++j) {
      centres.push_back({fitted.value().cluster_centers(j, 0), fitted.value().cluster_centers(j, 1)});
    }
    // The order of the clusters depends on the seeding, so the centres are sorted before they are
    // compared with the sorted reference.
    std::sort(centres.begin(), centres.end());
    for (std::size_t j = 0; j < centres.size(); ++j) {
      EXPECT_NEAR(centres[j][0], c.centres[j][0], 1e-9);
      EXPECT_NEAR(centres[j][1], c.centres[j][1], 1e-9);
    }
    EXPECT_EQ(fitted.value().inertia, recomputed_inertia(x, fitted.value()));
    if (c.k == 3) {
      EXPECT_TRUE(testing::is_blob_partition(fitted.value().labels));
    }
  }
}

TEST(KMeans, BestRunIsTheFirstStrictlySmallestOfSeedsDrawnInOrder) {
  const Matrix x = random_matrix(80, 3, 5);
  const KMeans config{.random_state = 42, .n_clusters = 5, .max_iter = 50, .n_init = 6};
  auto fitted = KMeans::fit(config, x);
  ASSERT_TRUE(fitted.ok());
  MlRng master = make_rng(42);
  std::vector<FittedKMeans> runs;
  // The seeds have to be drawn one per run from a single master generator, in run order; any extra
  // draw would shift all later runs.
  for (int r = 0; r < 6; ++r) runs.push_back(kmeans_single_run(x, 5, 50, config.tol, master.next_u64()));
  std::size_t best = 0;
  for (std::size_t r = 1; r < runs.size(); ++r) {
    // Strictly less, so the earliest run wins when two have equal inertia.
    if (runs[r].inertia < runs[best].inertia) best = r;
  }
  EXPECT_EQ(fitted.value(), runs[best]);
  EXPECT_EQ(fitted.value().inertia, recomputed_inertia(x, fitted.value()));
}

// The runs of a fit advance together and share the distance products and
// the pass over X; every run must still stop at its own iteration and
// reach what it reaches alone. The shapes cross the row blocks (256), make
// many chunks of the update's partial sums (70,000 rows), leave a width
// that is no multiple of the vector lanes and read strided rows.
TEST(KMeans, RunsSharingTheirPassesMatchEachRunAlone) {
  struct Shape {
    std::size_t rows, cols, k, n_init;
    bool column_major;
  };
  // 700 rows are two blocks of 256 and 188 left over, 600 leave 88 and 300 leave 44, so each of
  // these ends in a partial block. Only the 600 x 16 shape is read through strides.
  const Shape shapes[] = {{700, 11, 6, 5, false}, {600, 16, 3, 4, true}, {300, 1, 7, 3, false}, {70'000, 3, 5, 3, false}};
  for (const Shape& s : shapes) {
    const Matrix x = random_matrix(s.rows, s.cols, 17 + s.cols);
    const Matrix columns = x.view().transposed().to_matrix();
    // Transposing the stored transpose gives the same values as x with the strides swapped. The
    // matrix columns is a named local so that it outlives this view.
    const MatrixView view = s.column_major ? columns.view().transposed() : x.view();
    const KMeans config{.random_state = 5,
                        .n_clusters = static_cast<std::int64_t>(s.k),
                        .max_iter = 40,
                        .n_init = static_cast<std::int64_t>(s.n_init)};
    auto fitted = KMeans::fit(config, view);
    ASSERT_TRUE(fitted.ok());
    MlRng master = make_rng(5);
    std::vector<FittedKMeans> runs;
    std::vector<std::size_t> iterations;
    for (std::size_t r = 0; r < s.n_init; ++r) {
      runs.push_back(kmeans_single_run(view, s.k, 40, config.tol, master.next_u64()));
      iterations.push_back(runs.back().n_iter);
    }
    std::size_t best = 0;
    for (std::size_t r = 1; r < runs.size(); ++r) {
      if (runs[best].inertia > runs[r].inertia) best = r;
    }
    // Runs stopping at different iterations is what the shared passes must survive.
    EXPECT_NE(*std::min_element(iterations.begin(), iterations.end()),
              *std::max_element(iterations.begin(), iterations.end()))
        << s.rows << " x " << s.cols;
    EXPECT_EQ(fitted.value(), runs[best]) << s.rows << " x " << s.cols;
    EXPECT_EQ(fitted.value().inertia, recomputed_inertia(x, fitted.value()));
  }
}

TEST(KMeans, IterationLimitsAndTheSeeding) {
  const Matrix x = random_matrix(40, 2, 9);
  // max_iter 0: the seeding, labels 0, no iteration, inertia against centre 0.
  auto seeded = KMeans::fit({.random_state = 3, .n_clusters = 1, .max_iter = 0, .n_init = 1}, x);
  ASSERT_TRUE(seeded.ok());
  MlRng master = make_rng(3);
  // The run has a generator of its own, seeded by the first master draw, so the loop below starts
  // at the same state as the fit's only run.
  MlRng run = make_rng(master.next_u64());
  // The first centre takes 64-bit range draws, rejecting a low half above
  // (40 << 58) - 1.
  std::size_t row = 0;
  for (;;) {
    // The high 64 bits of draw * 40 are a row from 0 to 39. Accepting only low halves below 40 *
    // 2^58 leaves exactly 2^58 draws for each row, so no row is favoured; about 62.5% of the draws
    // pass.
    const unsigned __int128 p = static_cast<unsigned __int128>(run.next_u64()) * 40;
    if (static_cast<std::uint64_t>(p) <= (std::uint64_t{40} << 58) - 1) {
      row = static_cast<std::size_t>(p >> 64);
      break;
    }
  }
  // The seeded centre is a copy of the chosen row, so exact equality holds.
  EXPECT_EQ(seeded.value().cluster_centers(0, 0), x(row, 0)) << row;
  EXPECT_EQ(seeded.value().cluster_centers(0, 1), x(row, 1)) << row;
  EXPECT_EQ(seeded.value().labels, std::vector<std::uint64_t>(40, 0));
  EXPECT_EQ(seeded.value().n_iter, 0u);
  EXPECT_EQ(seeded.value().inertia, recomputed_inertia(x, seeded.value()));

  // tol 0: a shift of 0 never stops a run.
  auto exact = KMeans::fit({.random_state = 3, .n_clusters = 4, .max_iter = 7, .tol = 0.0, .n_init = 2}, x);
  ASSERT_TRUE(exact.ok());
  EXPECT_EQ(exact.value().n_iter, 7u);

  // One cluster: the mean of all rows after the first iteration.
  auto one = KMeans::fit({.random_state = 3, .n_clusters = 1}, x);
  ASSERT_TRUE(one.ok());
  double mean0 = 0.0;
  for (std::size_t i = 0; i < 40; ++i) mean0 += x(i, 0);
  EXPECT_NEAR(one.value().cluster_centers(0, 0), mean0 / 40.0, 1e-12);
  EXPECT_EQ(one.value().n_iter, 2u);  // the second iteration moves nothing

  // n_clusters = n_samples is accepted.
  auto all = KMeans::fit({.random_state = 3, .n_clusters = 40, .n_init = 1}, x);
  ASSERT_TRUE(all.ok());
  // With as many clusters as rows each row can have its own centre, which brings the inertia down
  // to 0.
  EXPECT_NEAR(all.value().inertia, 0.0, 1e-24);
}

TEST(KMeans, IdenticalRowsLeaveEmptyClustersAtZero) {
  const Matrix x = matrix_of({{2, 3}, {2, 3}, {2, 3}, {2, 3}});
  auto fitted = KMeans::fit({.random_state = 1, .n_clusters = 3}, x);
  ASSERT_TRUE(fitted.ok());
  EXPECT_EQ(fitted.value().labels, std::vector<std::uint64_t>(4, 0));
  // All rows tie and go to the lowest index. The other two clusters get no rows and end at zero
  // instead of keeping their seeded (2, 3); from there they are at squared distance 13 from the
  // rows and cannot win any back.
  EXPECT_EQ(fitted.value().cluster_centers, matrix_of({{2, 3}, {0, 0}, {0, 0}}));
  EXPECT_EQ(fitted.value().inertia, 0.0);
}

TEST(KMeans, StridedViewsAndRepeatsGiveTheSameFit) {
  const Matrix x = random_matrix(60, 3, 21);
  const Matrix columns = x.view().transposed().to_matrix();  // 3 x 60
  const MatrixView back = columns.view().transposed();       // 60 x 3, column-major
  const KMeans config{.random_state = 8, .n_clusters = 4};
  auto direct = KMeans::fit(config, x);
  auto strided = KMeans::fit(config, back);
  ASSERT_TRUE(direct.ok() && strided.ok());
  EXPECT_EQ(direct.value(), strided.value());
  // A second fit with the same config has to repeat the first one exactly, so no state may carry
  // over between calls.
  EXPECT_EQ(direct.value(), KMeans::fit(config, x).value());
}

}  // namespace
}  // namespace quorvel::ml::cluster
