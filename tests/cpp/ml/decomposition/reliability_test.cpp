// Hostile shapes and values for the decomposition members: typed errors or
// finite results, never a read past a buffer or a runaway allocation (run
// under the sanitizer builds too), and seeded paths independent of the
// thread count.
#include <gtest/gtest.h>
#include <oneapi/tbb/task_arena.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <span>
#include <vector>

#include "decomposition_support.hpp"
#include "ml/decomposition/decomposition.hpp"
#include "support/ml/matrices.hpp"

namespace quorvel::ml::decomposition {
namespace {

using ml::testing::matrix_of;
using testing::graded;

// Runs fn with at most the given number of threads and returns its result by value, so the result
// outlives the arena. The number is an upper limit and does not promise that many threads take
// part.
template <class Fn>
auto in_arena(int threads, Fn&& fn) {
  tbb::task_arena arena(threads);
  return arena.execute(std::forward<Fn>(fn));
}

// A single NaN or infinity is enough to fail, while an empty matrix passes.
bool all_finite(const Matrix& m) {
  for (double v : m.values()) {
    if (!std::isfinite(v)) return false;
  }
  return true;
}

// Flattens the fitted state into raw bytes for a stricter comparison than ==: it tells 0.0 from
// -0.0, and a NaN equals itself when its bits are unchanged. Only the fields listed here are
// compared, so a field added to the state needs a line of its own.
std::vector<unsigned char> bytes_of(const FittedIncrementalPCA& s) {
  std::vector<unsigned char> out;
  auto put = [&out](std::span<const double> values) {
    const auto* p = reinterpret_cast<const unsigned char*>(values.data());
    out.insert(out.end(), p, p + values.size_bytes());
  };
  put(s.components.values());
  put(s.explained_variance);
  put(s.mean);
  put(s.var);
  put(s.singular_values);
  // Widening the counts and the flag to 64 bits gives four entries of 8 bytes without padding, so
  // no undefined bytes reach the comparison.
  const std::uint64_t counts[] = {s.n_samples_seen, s.n_features, s.n_components, s.whiten};
  // The view as doubles only lets put be reused: it copies the bytes and never reads them as
  // numbers. The 4 must match the length of the array.
  put(std::span<const double>(reinterpret_cast<const double*>(counts), 4));
  return out;
}

TEST(DecompositionReliability, FullPcaWithFewerRowsThanComponents) {
  auto fitted = PCA::fit(PCA{.n_components = 4, .svd_solver = SvdSolver::Full}, graded(3, 5, 1));
  ASSERT_TRUE(fitted.ok());
  EXPECT_EQ(fitted->components.rows(), 3u);
  EXPECT_TRUE(all_finite(fitted->components));
}

TEST(DecompositionReliability, IncrementalBatchFailingMidSequenceKeepsTheStateByteForByte) {
  const double inf = std::numeric_limits<double>::infinity();
  const Matrix x = graded(30, 4, 2);
  FittedIncrementalPCA state = IncrementalPCA::fit(IncrementalPCA{.n_components = 3}, x).value();
  const std::vector<unsigned char> before = bytes_of(state);
  // The state was fitted on 4 columns. One batch has the right width but an infinite entry, and
  // the others are too narrow with 3 columns and too wide with 6.
  const Matrix bad[] = {matrix_of({{1, 2, inf, 4}}), graded(4, 3, 1), graded(4, 6, 1)};
  for (const Matrix& batch : bad) {
    // The same state goes through the whole loop, so a change made by one refused batch would also
    // show after the next.
    EXPECT_FALSE(IncrementalPCA::partial_fit(state, batch).ok());
    EXPECT_EQ(bytes_of(state), before);
  }
  // Huge but finite entries: a typed error or finite statistics, never a
  // state half updated.
  auto huge = IncrementalPCA::partial_fit(state, matrix_of({{1e300, -1e300, 1e300, 0}, {-1e300, 1e300, 0, 1}}));
  // A successful update is meant to change the state, so the bytes are compared only after a
  // refusal. This has to stay the last step, since before may no longer describe the state.
  if (!huge.ok()) EXPECT_EQ(bytes_of(state), before);
}

TEST(DecompositionReliability, KernelPcaPastTheSizeLimitIsRefusedBeforeAllocating) {
  // 50,000 rows: the 50,000^2 kernel matrix passes the 2^31 entry limit.
  const std::vector<double> column(50'000, 0.5);
  // The input itself is small, 50,000 doubles or 400 kB. The kernel matrix would need 2.5e9
  // entries, above the limit of 2,147,483,648, and 20 GB of memory, so the refusal must come from
  // the size alone.
  const MatrixView x = MatrixView::row_major(column, 50'000, 1).value();
  auto fitted = KernelPCA::fit(KernelPCA{}, x);
  ASSERT_FALSE(fitted.ok());
  EXPECT_EQ(fitted.error().to_string(), "invalid input: 50000 x 50000 result is too large to allocate");
}

TEST(DecompositionReliability, ExtremeMagnitudesGiveTypedErrorsOrFiniteResults) {
  // Squares of such entries fall outside the double range, to 0 at one end and infinity at the
  // other, although the entries themselves are finite.
  for (double scale : {1e-300, 1e300}) {
    Matrix x = graded(12, 3, 3);
    for (double& v : x.values()) v *= scale;
    auto pca = PCA::fit(PCA{.n_components = 2, .svd_solver = SvdSolver::Full}, x);
    // PCA may refuse either scale, but if it returns a model, the components have to be finite.
    if (pca.ok()) {
      EXPECT_TRUE(all_finite(pca->components)) << scale;
    }
    auto tsvd = TruncatedSVD::fit(TruncatedSVD{.random_state = 1, .n_components = 2}, x);
    // TruncatedSVD has no such way out: it must succeed at both scales with finite components,
    // even where the variances overflow.
    ASSERT_TRUE(tsvd.ok()) << scale;
    EXPECT_TRUE(all_finite(tsvd->components)) << scale;
    // At 1e300 the variances themselves pass the double range (inf), and
    // their ratios show it; below that they are numbers.
    for (std::size_t k = 0; k < 2; ++k) {
      // An infinite variance over an infinite total is NaN, so the ratio is checked only where the
      // variance is finite.
      if (std::isfinite(tsvd->explained_variance[k])) EXPECT_FALSE(std::isnan(tsvd->explained_variance_ratio[k]));
    }
  }
}

TEST(DecompositionReliability, RandomizedPathsDoNotDependOnTheThreadCount) {
  const Matrix x = graded(400, 80, 4);
  const PCA pca{.random_state = 5, .n_components = 10, .svd_solver = SvdSolver::Randomized};
  const TruncatedSVD tsvd{.random_state = 5, .n_components = 10};
  const auto pca1 = in_arena(1, [&] { return PCA::fit(pca, x).value(); });
  const auto pca16 = in_arena(16, [&] { return PCA::fit(pca, x).value(); });
  // Equality is exact, so neither the random draws nor the order of the sums may depend on how the
  // work is split among threads.
  EXPECT_EQ(pca1.components, pca16.components);
  EXPECT_EQ(pca1.explained_variance, pca16.explained_variance);
  const auto t1 = in_arena(1, [&] { return TruncatedSVD::fit(tsvd, x).value(); });
  const auto t16 = in_arena(16, [&] { return TruncatedSVD::fit(tsvd, x).value(); });
  EXPECT_EQ(t1.components, t16.components);
  EXPECT_EQ(t1.singular_values, t16.singular_values);
  // The 400 rows do not divide evenly by 64: six batches cover 384 and 16 rows remain, so an
  // uneven end is part of the comparison.
  const IncrementalPCA ipca{.batch_size = 64, .n_components = 5};
  // The whole fitted states are compared here, not selected fields.
  EXPECT_EQ(in_arena(1, [&] { return IncrementalPCA::fit(ipca, x).value(); }),
            in_arena(16, [&] { return IncrementalPCA::fit(ipca, x).value(); }));
}

}  // namespace
}  // namespace quorvel::ml::decomposition
