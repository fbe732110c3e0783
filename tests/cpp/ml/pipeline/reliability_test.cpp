// Parallel fitting of the composites must report the same error whatever
// the timing: the lowest failing member's, after every member has finished.
// The slow failing member comes first, so a first-to-fail rule would pick
// the fast one. Run under the sanitizers this also shows the members' tasks
// share X and y without a race.
#include <gtest/gtest.h>

#include <vector>

#include "composite_test_support.hpp"
#include "ml/core/pool.hpp"

namespace quorvel::ml::pipeline {
namespace {

TEST(CompositeReliability, UnionReportsTheLowestFailingMemberEveryTime) {
  SCOPED_TRACE("pool threads " + std::to_string(pool().max_concurrency()));
  const DataSet x = dataset(testing::random_matrix(64, 8, 3));
  const std::vector<double> y(64, 1.0);
  auto fits = make_counter();
  FeatureUnion u;
  u.n_jobs = -1;
  for (int i = 0; i < 8; ++i) {
    if (i == 3) {
      u.transformers.push_back({"member 3", failing("member 3 failed", std::chrono::milliseconds(2), fits)});
    } else if (i == 6) {
      u.transformers.push_back({"member 6", failing("member 6 failed", {}, fits)});
    } else {
      u.transformers.push_back({"member " + std::to_string(i), scaling(1.0 + i, fits)});
    }
  }
  int member_3 = 0;
  for (int run = 0; run < 200; ++run) {
    auto fit = u.fit_transform(x, VectorView(y));
    ASSERT_FALSE(fit.ok());
    if (fit.error().to_string() == "invalid input: member 3 failed") ++member_3;
  }
  EXPECT_EQ(member_3, 200);
  EXPECT_EQ(*fits, 8 * 200);
}

TEST(CompositeReliability, ColumnTransformerInParallelMatchesSequential) {
  const Matrix values = testing::random_matrix(200, 12, 4);
  auto build = [](std::int32_t n_jobs) {
    ColumnTransformer ct;
    ct.n_jobs = n_jobs;
    ct.remainder = Remainder::Passthrough;
    for (std::size_t i = 0; i < 10; ++i) {
      ct.transformers.push_back({ColumnSelector::by_index({i, (i * 7) % 12}), "entry", scaling(0.5 + i)});
    }
    return ct;
  };
  auto sequential = build(1).fit_transform(dataset(values), std::nullopt);
  ASSERT_TRUE(sequential.ok());
  for (int run = 0; run < 50; ++run) {
    auto parallel = build(8).fit_transform(dataset(values), std::nullopt);
    ASSERT_TRUE(parallel.ok());
    ASSERT_EQ(dense_of(parallel->transformed), dense_of(sequential->transformed));
  }
}

}  // namespace
}  // namespace quorvel::ml::pipeline
