// The latent-factor members on hostile inputs (no rows, one row, zeros, a
// rank-one matrix, entries near the ends of the double range): a typed
// error or finite results, never a crash or a silent NaN model; and the
// seeded members independent of the thread count.
#include <gtest/gtest.h>
#include <oneapi/tbb/task_arena.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "decomposition_support.hpp"
#include "ml/decomposition/decomposition.hpp"
#include "support/ml/matrices.hpp"

namespace quorvel::ml::decomposition {
namespace {

// Rejects NaN as well as both infinities. A matrix without entries passes.
bool all_finite(const Matrix& m) {
  for (double v : m.values()) {
    if (!std::isfinite(v)) return false;
  }
  return true;
}

// The fitted matrices of each member, or its error.
using Fit = std::function<Result<std::vector<Matrix>, MlError>(const Matrix&)>;

// Wraps each estimator in the same signature, so that one loop can run them all although their
// fitted types differ. A failed fit is passed on as its error, and a successful one is reduced to
// the matrices worth checking. A new member needs only an entry here to be covered by both tests.
std::vector<std::pair<std::string, Fit>> members() {
  return {
      {"LDA",
       [](const Matrix& x) -> Result<std::vector<Matrix>, MlError> {
         QV_TRY_ASSIGN(auto f, LatentDirichletAllocation::fit({.random_state = 1, .n_components = 2}, x));
         return std::vector<Matrix>{f.components, f.doc_topic};
       }},
      {"NMF",
       [](const Matrix& x) -> Result<std::vector<Matrix>, MlError> {
         // One component keeps the single-row input within the limit of min(1, 3) = 1, so NMF
         // really runs on it instead of refusing the count.
         QV_TRY_ASSIGN(auto f, NMF::fit({.random_state = 1, .n_components = 1, .max_iter = 30}, x));
         return std::vector<Matrix>{f.components, f.w};
       }},
      {"FactorAnalysis",
       [](const Matrix& x) -> Result<std::vector<Matrix>, MlError> {
         // No seed is set here, unlike in the other entries.
         QV_TRY_ASSIGN(auto f, FactorAnalysis::fit({.n_components = 1, .max_iter = 30}, x));
         return std::vector<Matrix>{f.components};
       }},
      {"FastICA",
       [](const Matrix& x) -> Result<std::vector<Matrix>, MlError> {
         QV_TRY_ASSIGN(auto f, FastICA::fit({.n_components = 2, .random_state = 1, .max_iter = 30}, x));
         return std::vector<Matrix>{f.components};
       }},
      {"SparsePCA",
       [](const Matrix& x) -> Result<std::vector<Matrix>, MlError> {
         QV_TRY_ASSIGN(auto f, SparsePCA::fit_transform({.random_state = 1, .n_components = 2, .max_iter = 30}, x));
         return std::vector<Matrix>{f.fitted.components, f.transformed};
       }},
      {"DictionaryLearning",
       [](const Matrix& x) -> Result<std::vector<Matrix>, MlError> {
         QV_TRY_ASSIGN(auto f,
                       DictionaryLearning::fit_transform({.random_state = 1, .n_components = 2, .max_iter = 30}, x));
         return std::vector<Matrix>{f.fitted.components, f.transformed};
       }},
  };
}

TEST(LatentReliability, HostileInputsGiveTypedErrorsOrFiniteResults) {
  Matrix rank_one(6, 3);
  for (std::size_t i = 0; i < 6; ++i) {
    // Entry (i, j) is (i + 1) * (j + 1), so each row is a multiple of {1, 2, 3}. The largest value
    // is 6 * 3 = 18, and a second component has nothing left to explain.
    for (std::size_t j = 0; j < 3; ++j) rank_one(i, j) = static_cast<double>(i + 1) * static_cast<double>(j + 1);
  }
  std::vector<std::pair<std::string, Matrix>> inputs{
      {"no rows", Matrix(0, 3)}, {"one row", ml::testing::matrix_of({{1, 2, 3}})}, {"zeros", Matrix(5, 3)},
      {"rank one", rank_one}};
  // The scaled entries themselves are finite, up to 1.8e301, but their squares are not
  // representable: they overflow to infinity at 1e300 and vanish to 0 at 1e-300. Sums of squares
  // and norms are where a fit would go wrong.
  for (double scale : {1e-300, 1e300}) {
    Matrix x = rank_one;
    for (double& v : x.values()) v *= scale;
    inputs.emplace_back(scale < 1 ? "1e-300" : "1e300", x);
  }
  for (const auto& [member, fit] : members()) {
    for (const auto& [what, x] : inputs) {
      auto fitted = fit(x);
      if (!fitted.ok()) {
        // Refusing a hostile input is a valid outcome, so the test does not say which members must
        // accept which input. Only the Unsupported kind is ruled out.
        EXPECT_NE(fitted.error().kind(), MlError::Kind::Unsupported) << member << " on " << what;
        continue;
      }
      for (const Matrix& m : *fitted) EXPECT_TRUE(all_finite(m)) << member << " on " << what;
    }
  }
}

TEST(LatentReliability, SeededMembersDoNotDependOnTheThreadCount) {
  Matrix x = testing::graded(300, 6, 8);
  // LDA and NMF refuse negative entries, and the assertion below requires every member to succeed.
  // Without the absolute values the test could stop at the refusal.
  for (double& v : x.values()) v = std::fabs(v);
  for (const auto& [member, fit] : members()) {
    // An arena caps how many threads may work on what is executed inside it, so the same fit runs
    // once on a single thread and once with up to 16.
    tbb::task_arena one(1), sixteen(16);
    const auto a = one.execute([&] { return fit(x); });
    const auto b = sixteen.execute([&] { return fit(x); });
    ASSERT_TRUE(a.ok() && b.ok()) << member;
    // The comparison is exact, without a tolerance. Floating-point addition depends on its order,
    // so a sum split according to the number of threads would show up here.
    EXPECT_EQ(*a, *b) << member;
  }
}

}  // namespace
}  // namespace quorvel::ml::decomposition
