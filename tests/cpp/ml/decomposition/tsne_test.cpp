#include "ml/decomposition/tsne.hpp"

#include <gtest/gtest.h>
#include <oneapi/tbb/global_control.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "decomposition_support.hpp"
#include "support/ml/matrices.hpp"

namespace quorvel::ml::decomposition {
namespace {

using ml::testing::matrix_of;
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// Two groups of rows far apart.
Matrix two_groups(std::size_t per_group, std::uint64_t seed) {
  Matrix x = ml::testing::random_matrix(2 * per_group, 3, seed);
  for (std::size_t i = per_group; i < 2 * per_group; ++i) x(i, 0) += 20.0;
  return x;
}

// The exaggerated attraction on a row has a stiffness of about
// 4 * early_exaggeration / n, so a step much past n / (4 *
// early_exaggeration) overshoots it: the default 200 on the 40 rows of
// two_groups(20, ...) flings them apart in the first steps, where they land
// is chaos (the last bit of a distance decides it), and about a third of
// seeds leave a row beside the other group. This step is inside the bound.
const double kStableRate = 40 / (4 * TSNE{}.early_exaggeration);

TEST(Tsne, RefusalsInTheirOrder) {
  struct Case {
    const char* what;
    Matrix x;
    TSNE config;
    std::string message;
  };
  const Case cases[] = {
      {"one row", matrix_of({{1, 2}}), TSNE{.n_components = 0}, "invalid input: t-SNE requires at least 2 samples"},
      {"k 0", Matrix(5, 2), TSNE{.n_components = 0}, "invalid parameter `n_components`: must be >= 1"},
      {"k -1", Matrix(5, 2), TSNE{.n_components = -1}, "invalid parameter `n_components`: must be >= 1, got -1"},
      {"perplexity 0", Matrix(5, 2), TSNE{.perplexity = 0.0}, "invalid parameter `perplexity`: must be positive"},
      {"perplexity NaN", Matrix(5, 2), TSNE{.perplexity = kNan}, "invalid parameter `perplexity`: must not be NaN"},
      {"default perplexity on 30 rows", Matrix(30, 2), TSNE{},
       "invalid parameter `perplexity`: perplexity (30) must be less than n_samples (30)"},
      {"fractional perplexity", Matrix(3, 2), TSNE{.perplexity = 3.5},
       "invalid parameter `perplexity`: perplexity (3.5) must be less than n_samples (3)"},
      {"learning_rate NaN", Matrix(5, 2), TSNE{.perplexity = 2, .learning_rate = kNan},
       "invalid parameter `learning_rate`: must not be NaN"},
      {"theta NaN", Matrix(5, 2), TSNE{.perplexity = 2, .theta = kNan}, "invalid parameter `theta`: must not be NaN"},
      {"n_iter -1", Matrix(5, 2), TSNE{.perplexity = 2, .n_iter = -1},
       "invalid parameter `n_iter`: must be >= 0, got -1"},
  };
  for (const Case& c : cases) {
    auto fitted = TSNE::fit_transform(c.config, c.x);
    ASSERT_FALSE(fitted.ok()) << c.what;
    EXPECT_EQ(fitted.error().to_string(), c.message) << c.what;
  }
}

TEST(Tsne, StartAndSeed) {
  const Matrix x = ml::testing::random_matrix(31, 3, 2);
  const auto none = TSNE::fit_transform(TSNE{.random_state = 4, .n_iter = 0}, x).value();
  EXPECT_EQ(none.kl_divergence, 0.0);
  for (double v : none.embedding.values()) {
    EXPECT_GE(v, 0.0);
    EXPECT_LT(v, 1e-4);
  }
  const TSNE short_run{.random_state = 4, .n_iter = 60, .early_exaggeration_iters = 20};
  const auto a = TSNE::fit_transform(short_run, x).value();
  EXPECT_EQ(a.n_iter, 60u);
  EXPECT_EQ(TSNE::fit_transform(short_run, x).value().embedding, a.embedding);
  for (std::size_t f = 0; f < 2; ++f) {
    double mean = 0;
    for (std::size_t i = 0; i < 31; ++i) mean += a.embedding(i, f);
    EXPECT_NEAR(mean / 31, 0.0, 1e-12);
  }
}

TEST(Tsne, AffinitiesAreSymmetricAndNormalised) {
  const Matrix x = ml::testing::random_matrix(20, 3, 6);
  Matrix d(20, 20);
  for (std::size_t i = 0; i < 20; ++i) {
    for (std::size_t j = 0; j < 20; ++j) {
      double s = 0;
      for (std::size_t f = 0; f < 3; ++f) s += (x(i, f) - x(j, f)) * (x(i, f) - x(j, f));
      d(i, j) = std::sqrt(s);
    }
  }
  const Matrix p = joint_probabilities(d, 5.0);
  double total = 0;
  for (std::size_t i = 0; i < 20; ++i) {
    EXPECT_EQ(p(i, i), 0.0);
    for (std::size_t j = 0; j < 20; ++j) {
      EXPECT_EQ(p(i, j), p(j, i));
      total += p(i, j);
    }
  }
  EXPECT_NEAR(total, 1.0, 1e-6);
}

// The closest pair across the groups over the widest gap from a row to its
// nearest neighbour in its own group: above 1, every row's nearest
// neighbour is of its group.
double separation(const Matrix& embedding, std::size_t per_group) {
  const auto dist = [&](std::size_t i, std::size_t k) {
    return std::hypot(embedding(i, 0) - embedding(k, 0), embedding(i, 1) - embedding(k, 1));
  };
  double across = std::numeric_limits<double>::infinity();
  double within = 0.0;
  for (std::size_t i = 0; i < 2 * per_group; ++i) {
    double nearest = std::numeric_limits<double>::infinity();
    for (std::size_t j = 0; j < 2 * per_group; ++j) {
      if (j == i) continue;
      if ((i < per_group) == (j < per_group)) {
        nearest = std::min(nearest, dist(i, j));
      } else {
        across = std::min(across, dist(i, j));
      }
    }
    within = std::max(within, nearest);
  }
  return across / within;
}

TEST(Tsne, BothGradientsSeparateTwoGroups) {
  const Matrix x = two_groups(20, 3);
  // Inside the stable step every seed separates the groups by a wide gap.
  const TSNE stable{.perplexity = 5, .learning_rate = kStableRate, .n_iter = 1000};
  for (double theta : {0.0, 0.5}) {
    for (std::uint64_t seed : {1, 2, 3}) {
      TSNE config = stable;
      config.random_state = seed;
      config.theta = theta;
      const auto fitted = TSNE::fit_transform(config, x).value();
      EXPECT_GT(separation(fitted.embedding, 20), 2.0) << theta << " seed " << seed;
      EXPECT_TRUE(std::isfinite(fitted.kl_divergence));
      EXPECT_GT(fitted.kl_divergence, 0.0);
    }
  }
  // Three output columns take the exact gradient whatever theta is.
  EXPECT_EQ(TSNE::fit_transform(TSNE{.random_state = 1, .n_components = 3, .perplexity = 5, .n_iter = 5}, x)
                .value()
                .embedding.cols(),
            3u);
}

TEST(Tsne, BarnesHutWithATinyThetaIsTheExactGradient) {
  // A theta this small opens every cell down to the single rows, so the
  // tree sums the exact repulsion; a row counted against itself would add
  // n to the normaliser.
  const Matrix x = two_groups(20, 3);
  struct Case {
    const char* what;
    std::int64_t n_iter;
  };
  const Case cases[] = {{"at the start", 1}, {"a few steps on", 10}, {"spread out", 50}};
  for (const Case& c : cases) {
    TSNE config{.random_state = 1, .perplexity = 5, .learning_rate = kStableRate, .n_iter = c.n_iter};
    config.theta = 0.0;
    const auto exact = TSNE::fit_transform(config, x).value();
    config.theta = 1e-9;
    const auto tree = TSNE::fit_transform(config, x).value();
    EXPECT_NEAR(tree.kl_divergence, exact.kl_divergence, 1e-6 * exact.kl_divergence) << c.what;
    double scale = 0.0;
    for (double v : exact.embedding.values()) scale = std::max(scale, std::abs(v));
    for (std::size_t k = 0; k < exact.embedding.size(); ++k) {
      ASSERT_NEAR(tree.embedding.values()[k], exact.embedding.values()[k], 1e-6 * scale) << c.what << " value " << k;
    }
  }
}

TEST(Tsne, OneSeedGivesTheSameBitsOnAnyThreadCount) {
  // The affinities, the repulsion and the attraction are split over the
  // pool by row; each row's sums keep one order, so the fit is the same.
  const Matrix x = two_groups(40, 5);
  for (double theta : {0.0, 0.5}) {
    const TSNE config{.random_state = 4, .perplexity = 8, .learning_rate = kStableRate, .n_iter = 60, .theta = theta};
    FittedTSNE reference;
    {
      const tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
      reference = TSNE::fit_transform(config, x).value();
    }
    for (std::size_t threads : {3, 16}) {
      const tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
      const auto fitted = TSNE::fit_transform(config, x).value();
      EXPECT_EQ(fitted.embedding, reference.embedding) << theta << ", " << threads << " threads";
      EXPECT_EQ(fitted.kl_divergence, reference.kl_divergence) << theta << ", " << threads << " threads";
    }
  }
}

// Past 1,000 rows Barnes-Hut takes its affinities from the nearest rows:
// still the same bits on any thread count, the groups still apart, and a
// divergence near the one of the whole P (the mass beyond 3 x perplexity
// neighbours is small).
TEST(Tsne, NeighbourAffinitiesPastAThousandRows) {
  const Matrix x = two_groups(600, 9);
  const double rate = 1200 / (4 * TSNE{}.early_exaggeration);
  const TSNE config{.random_state = 3, .perplexity = 5, .learning_rate = rate, .n_iter = 300};
  FittedTSNE reference;
  {
    const tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
    reference = TSNE::fit_transform(config, x).value();
  }
  {
    const tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 16);
    const auto fitted = TSNE::fit_transform(config, x).value();
    EXPECT_EQ(fitted.embedding, reference.embedding);
    EXPECT_EQ(fitted.kl_divergence, reference.kl_divergence);
  }
  EXPECT_GT(separation(reference.embedding, 600), 1.0);
  ASSERT_TRUE(std::isfinite(reference.kl_divergence));
  EXPECT_GT(reference.kl_divergence, 0.0);
  // At the start both divergences are the entropy gap of P against a
  // uniform Q; the exact gradient keeps the whole P.
  for (std::int64_t steps : {1, 30}) {
    TSNE neighbours = config;
    neighbours.n_iter = steps;
    TSNE exact = neighbours;
    exact.theta = 0.0;
    const double kl_neighbours = TSNE::fit_transform(neighbours, x).value().kl_divergence;
    const double kl_exact = TSNE::fit_transform(exact, x).value().kl_divergence;
    EXPECT_NEAR(kl_neighbours, kl_exact, 0.05 * kl_exact) << steps << " steps";
  }
}

TEST(Tsne, CoincidentRowsGiveAFiniteEmbedding) {
  // 100 identical rows beside 100 spread ones: the quadtree merges the
  // coincident points below depth 50 instead of splitting for ever.
  Matrix x(200, 2);
  const Matrix spread = ml::testing::random_matrix(100, 2, 8);
  for (std::size_t i = 0; i < 100; ++i) {
    x(i, 0) = 1.0;
    x(i, 1) = 1.0;
    x(100 + i, 0) = 5 * spread(i, 0);
    x(100 + i, 1) = 5 * spread(i, 1);
  }
  const auto fitted = TSNE::fit_transform(TSNE{.random_state = 2, .n_iter = 50}, x).value();
  for (double v : fitted.embedding.values()) ASSERT_TRUE(std::isfinite(v));
  EXPECT_TRUE(std::isfinite(fitted.kl_divergence));
  EXPECT_EQ(TSNE::fit_transform(TSNE{.random_state = 2, .n_iter = 50}, x).value().embedding, fitted.embedding);
}

// Past 1,000 rows, 600 identical rows tie for every neighbour list (the
// lower indices win); the fit stays finite and repeatable.
TEST(Tsne, CoincidentRowsPastAThousandRows) {
  Matrix x(1100, 2);
  const Matrix spread = ml::testing::random_matrix(500, 2, 8);
  for (std::size_t i = 0; i < 600; ++i) {
    x(i, 0) = 1.0;
    x(i, 1) = 1.0;
  }
  for (std::size_t i = 0; i < 500; ++i) {
    x(600 + i, 0) = 5 * spread(i, 0);
    x(600 + i, 1) = 5 * spread(i, 1);
  }
  const TSNE config{.random_state = 2, .n_iter = 40};
  const auto fitted = TSNE::fit_transform(config, x).value();
  for (double v : fitted.embedding.values()) ASSERT_TRUE(std::isfinite(v));
  EXPECT_TRUE(std::isfinite(fitted.kl_divergence));
  EXPECT_GT(fitted.kl_divergence, 0.0);
  EXPECT_EQ(TSNE::fit_transform(config, x).value().embedding, fitted.embedding);
}

// Dense affinities (exact mode, or Barnes-Hut up to a thousand rows) are
// n x n and refused past the size limit; the neighbour graph is n x k, so
// Barnes-Hut takes such a set.
TEST(Tsne, DenseAffinitiesPastTheSizeLimitAreRefusedTheNeighbourGraphIsNot) {
  const std::size_t n = 46'341;
  std::vector<double> column(n);
  for (std::size_t i = 0; i < n; ++i) column[i] = std::sin(0.001 * static_cast<double>(i));
  const MatrixView x = MatrixView::row_major(column, n, 1).value();
  EXPECT_EQ(TSNE::fit_transform(TSNE{.n_components = 3}, x).error().to_string(),
            "invalid input: 46341 x 46341 result is too large to allocate");
  EXPECT_EQ(TSNE::fit_transform(TSNE{.theta = 0.0}, x).error().to_string(),
            "invalid input: 46341 x 46341 result is too large to allocate");
  const auto fitted = TSNE::fit_transform(TSNE{.random_state = 1, .n_iter = 2}, x);
  ASSERT_TRUE(fitted.ok()) << fitted.error().to_string();
  EXPECT_EQ(fitted->embedding.rows(), n);
  for (double v : fitted->embedding.values()) ASSERT_TRUE(std::isfinite(v));
  // The graph itself is sized first: 100,000 rows with 90,001 neighbours
  // each are refused before anything is allocated.
  const std::vector<double> wide(100'000, 0.5);
  const MatrixView many = MatrixView::row_major(wide, 100'000, 1).value();
  EXPECT_EQ(TSNE::fit_transform(TSNE{.perplexity = 30'000}, many).error().to_string(),
            "invalid input: 100000 x 90001 result is too large to allocate");
}

}  // namespace
}  // namespace quorvel::ml::decomposition
