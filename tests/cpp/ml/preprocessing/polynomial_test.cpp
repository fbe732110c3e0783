/*
 * Checks polynomial feature expansion at two levels: the term enumeration called directly, then
 * the fit and transform path that turns terms into output columns. A term is a list of (column,
 * exponent) pairs, and the order of the terms fixes the order of the outputs, so the expected rows
 * in the later tests can be read off the expected lists in the first. Successful results are
 * unwrapped after an ok() assertion, while refusals are compared by their full text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "ml/preprocessing/polynomial.hpp"
#include "preprocessing_test_support.hpp"

namespace quorvel::ml::preprocessing {
namespace {

using namespace testing;
using Pairs = std::vector<std::pair<std::size_t, std::uint64_t>>;

// Keeps just the pairs of each term, in the order given, so one EXPECT_EQ compares a whole
// enumeration including its order.
std::vector<Pairs> pairs_of(const std::vector<PolynomialTerm>& terms) {
  std::vector<Pairs> out;
  for (const auto& t : terms) out.push_back(t.pairs);
  return out;
}

// Each term is followed at once by its extensions with later columns, before its own exponent
// rises. For two columns at degree 2 that gives x0, x0*x1, x0^2, x1, x1^2. The constant term is
// not in the list, and zero columns give an empty one.
TEST(PolynomialTerms, DepthFirstOrder) {
  struct Case {
    std::size_t n;
    std::uint64_t degree;
    bool interaction_only;
    std::vector<Pairs> want;
  } cases[] = {
      {2, 2, false, {{{0, 1}}, {{0, 1}, {1, 1}}, {{0, 2}}, {{1, 1}}, {{1, 2}}}},
      {2, 3, false,
       {{{0, 1}}, {{0, 1}, {1, 1}}, {{0, 1}, {1, 2}}, {{0, 2}}, {{0, 2}, {1, 1}}, {{0, 3}}, {{1, 1}}, {{1, 2}}, {{1, 3}}}},
      {3, 2, true, {{{0, 1}}, {{0, 1}, {1, 1}}, {{0, 1}, {2, 1}}, {{1, 1}}, {{1, 1}, {2, 1}}, {{2, 1}}}},
      {1, 3, false, {{{0, 1}}, {{0, 2}}, {{0, 3}}}},
      {3, 1, false, {{{0, 1}}, {{1, 1}}, {{2, 1}}}},
      {0, 4, false, {}},
  };
  for (const auto& c : cases) {
    std::vector<PolynomialTerm> terms;
    polynomial_terms(c.n, c.degree, c.interaction_only, terms);
    EXPECT_EQ(pairs_of(terms), c.want) << c.n << " columns, degree " << c.degree;
  }
}

TEST(PolynomialFeatures, TermCountsMatchTheEnumeration) {
  // C(n + d, d) with the bias; sums of C(n, k) for interactions.
  struct Case {
    std::size_t n;
    std::int64_t degree;
    bool interaction_only;
    // Worked counts: five columns at degree 3 give C(8, 3) = 56, or 1 + 5 + 10 + 10 = 26 with
    // interactions only. Four columns at degree 9 stop at 2^4 = 16, since an interaction cannot
    // use a column twice.
    std::size_t want;
  } cases[] = {{5, 3, false, 56}, {5, 3, true, 26}, {20, 3, false, 1771}, {4, 9, true, 16}, {1, 40, false, 41}};
  for (const auto& c : cases) {
    auto fitted = PolynomialFeatures({c.degree, c.interaction_only, true}).fit(Matrix(2, c.n));
    ASSERT_TRUE(fitted.ok()) << fitted.error().to_string();
    EXPECT_EQ(fitted->n_output_features(), c.want) << c.n << " columns, degree " << c.degree;
  }
}

TEST(PolynomialFeatures, ProductsOfPowers) {
  auto both = PolynomialFeatures().fit_transform(matrix_of({{2, 3}}));
  ASSERT_TRUE(both.ok());
  // The defaults are degree 2 with the bias, so the row reads 1, x0, x0*x1, x0^2, x1, x1^2.
  EXPECT_EQ(row(both->transformed, 0), (std::vector<double>{1, 2, 6, 4, 3, 9}));
  // Powers by repeated squaring: x^3 is x * (x * x).
  const double x = 1.1;
  auto cubes = PolynomialFeatures({3, false, false}).fit_transform(matrix_of({{x}}));
  ASSERT_TRUE(cubes.ok());
  // Exact equality makes the rounding of each multiplication part of the expectation; a library
  // pow could differ in the last bit.
  EXPECT_EQ(row(cubes->transformed, 0), (std::vector<double>{x, x * x, x * (x * x)}));
  // Degree 1 returns the columns, with or without the ones before them.
  const Matrix m = matrix_of({{1, -2}, {3.5, 0}});
  auto plain = PolynomialFeatures({1, false, false}).fit_transform(m);
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain->transformed, m);
  auto biased = PolynomialFeatures({1, false, true}).fit_transform(m);
  ASSERT_TRUE(biased.ok());
  EXPECT_EQ(biased->transformed, matrix_of({{1, 1, -2}, {1, 3.5, 0}}));
  // No input columns: the bias column alone, or nothing.
  auto bias_only = PolynomialFeatures().fit_transform(Matrix(3, 0));
  ASSERT_TRUE(bias_only.ok());
  EXPECT_EQ(bias_only->transformed, matrix_of({{1}, {1}, {1}}));
  auto nothing = PolynomialFeatures({2, false, false}).fit_transform(Matrix(3, 0));
  ASSERT_TRUE(nothing.ok());
  EXPECT_EQ(nothing->transformed.cols(), 0u);
  // NaN passes through the products.
  auto with_nan = PolynomialFeatures().fit_transform(matrix_of({{std::nan(""), 2}}));
  ASSERT_TRUE(with_nan.ok());
  // Output 2 is x0*x1 and takes the NaN; output 5 is x1^2 = 4, which shows that terms without the
  // NaN column stay intact.
  EXPECT_TRUE(std::isnan(with_nan->transformed(0, 2)));
  EXPECT_EQ(with_nan->transformed(0, 5), 4.0);
}

TEST(PolynomialFeatures, RefusalsAndParameters) {
  EXPECT_EQ(error_text(PolynomialFeatures({0, false, true}).fit(Matrix(1, 2))), "invalid parameter `degree`: must be >= 1");
  // polynomial_terms takes an unsigned degree, where -3 would become 2^64 - 3, so negatives have
  // to be refused before that conversion.
  EXPECT_EQ(error_text(PolynomialFeatures({-3, false, true}).fit(Matrix(1, 2))), "invalid parameter `degree`: must be >= 1");
  auto fitted = PolynomialFeatures().fit(Matrix(1, 2));
  ASSERT_TRUE(fitted.ok());
  // Fit looked only at the column count; transform still checks it.
  EXPECT_EQ(error_text(fitted->transform(Matrix(1, 3))), "dimension mismatch: expected 2 features, got 3 features");
  const ParamMap params = PolynomialFeatures().get_params();
  EXPECT_EQ(params.at("degree"), ParamValue::integer(2));
  EXPECT_EQ(params.at("include_bias"), ParamValue::boolean(true));
  EXPECT_EQ(params.at("interaction_only"), ParamValue::boolean(false));
  EXPECT_EQ(PolynomialFeatures().with_params({{"degree", ParamValue::integer(5)}}).params().degree, 5);
  auto dyn = PolynomialFeatures().dyn_fit_transform(dense(matrix_of({{2, 3}}), std::vector<std::string>{"a", "b"}),
                                                    std::nullopt);
  ASSERT_TRUE(dyn.ok());
  EXPECT_EQ(row(*dyn->transformed.dense_matrix(), 0), (std::vector<double>{1, 2, 6, 4, 3, 9}));
  // The input names two columns but the output has six, and the result is expected to carry no
  // names at all.
  EXPECT_FALSE(dyn->transformed.feature_names());
}

}  // namespace
}  // namespace quorvel::ml::preprocessing
