/*
 * Checks that a union of transformers yields its members' outputs as adjacent columns, and that
 * hstack joins blocks the same way. The union tests fit on a small matrix, then run the fitted
 * half of the result on new data, so output from fitting and from a later transform is held to one
 * expected matrix. Errors are compared by their full text, so rewording a message breaks these
 * tests.
 */
#include <gtest/gtest.h>

#include <vector>

#include "composite_test_support.hpp"

namespace quorvel::ml::pipeline {
namespace {

Matrix two_by_two() { return matrix_of({{1, 2}, {3, 0}}); }

TEST(FeatureUnion, PutsMemberOutputsSideBySide) {
  // The result must not depend on n_jobs: member order alone decides the column order.
  for (std::int32_t n_jobs : {1, -1, 3}) {
    SCOPED_TRACE("n_jobs " + std::to_string(n_jobs));
    FeatureUnion u;
    u.n_jobs = n_jobs;
    u.transformers.push_back({"ones", scaling(1.0)});
    // This member is built with sparse output between two dense ones, yet the joined result is
    // expected to be dense.
    u.transformers.push_back({"sparse tens", scaling(10.0, make_counter(), true)});
    u.transformers.push_back({"negated", scaling(-1.0)});
    auto fit = u.fit_transform(dataset(two_by_two(), std::vector<std::string>{"p", "q"}), std::nullopt);
    ASSERT_TRUE(fit.ok()) << fit.error().to_string();
    const Matrix want = matrix_of({{1, 2, 10, 20, -1, -2}, {3, 0, 30, 0, -3, -0.0}});
    EXPECT_EQ(dense_of(fit->transformed), want);
    // The input names p and q describe two columns, while the result has six, so no names may be
    // carried over.
    EXPECT_FALSE(fit->transformed.feature_names());
    ASSERT_EQ(fit->fitted.transformers.size(), 3u);
    EXPECT_EQ(fit->fitted.transformers[1].name, "sparse tens");
    auto again = fit->fitted.transform(dataset(two_by_two()));
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(dense_of(*again), want);
  }
}

TEST(FeatureUnion, NoMembersGiveAnEmptyResult) {
  auto fit = FeatureUnion{}.fit_transform(dataset(two_by_two()), std::nullopt);
  ASSERT_TRUE(fit.ok());
  EXPECT_EQ(dense_of(fit->transformed), Matrix());
  auto again = fit->fitted.transform(dataset(two_by_two()));
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(dense_of(*again), Matrix());
}

TEST(FeatureUnion, ErrorsPassThroughUnchanged) {
  auto fits = make_counter();
  FeatureUnion u;
  u.transformers.push_back({"first bad", failing("first", {}, fits)});
  u.transformers.push_back({"second bad", failing("second", {}, fits)});
  auto fit = u.fit_transform(dataset(two_by_two()), std::nullopt);
  ASSERT_FALSE(fit.ok());
  EXPECT_EQ(fit.error().to_string(), "invalid input: first");
  // Both members ran although the first one's error is what gets reported, so a failure does not
  // keep a later member from fitting.
  EXPECT_EQ(*fits, 2);
  // A fitted member's transform error comes back from transform.
  FeatureUnion ok;
  ok.transformers.push_back({"ones", scaling(1.0)});
  auto fitted = ok.fit_transform(dataset(two_by_two()), std::nullopt);
  ASSERT_TRUE(fitted.ok());
  // The member was fitted on two columns, so a row of three is refused.
  auto wide = fitted->fitted.transform(dataset(matrix_of({{1, 2, 3}})));
  ASSERT_FALSE(wide.ok());
  EXPECT_EQ(wide.error().to_string(), "dimension mismatch: expected 2 features, got 3 features");
}

struct StackCase {
  const char* name;
  std::vector<Matrix> blocks;
  Matrix want;
};

TEST(Hstack, JoinsColumnsInBlockOrder) {
  const StackCase cases[] = {
      {"no blocks", {}, Matrix()},
      {"blocks side by side", {matrix_of({{1}, {2}}), matrix_of({{3, 4}, {5, 6}})}, matrix_of({{1, 3, 4}, {2, 5, 6}})},
      {"blocks without columns keep the rows", {Matrix(3, 0), Matrix(3, 0)}, Matrix(3, 0)},
      {"an empty block in between", {matrix_of({{1}}), Matrix(1, 0), matrix_of({{2}})}, matrix_of({{1, 2}})},
  };
  for (const StackCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto joined = hstack(c.blocks);
    ASSERT_TRUE(joined.ok());
    EXPECT_EQ(*joined, c.want);
    // Matrix(3, 0) holds no entries, so the row count is checked on its own.
    EXPECT_EQ(joined->rows(), c.want.rows());
  }
  // The first block sets the expected count of 2 rows; the third block, with 3, is the one the
  // error describes.
  const std::vector<Matrix> uneven{Matrix(2, 1), Matrix(2, 1), Matrix(3, 1)};
  auto bad = hstack(uneven);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().to_string(), "dimension mismatch: expected 2 samples, got 3 samples");
}

}  // namespace
}  // namespace quorvel::ml::pipeline
