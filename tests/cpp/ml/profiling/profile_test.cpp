/*
 * Profiles small hand-made matrices through DataExplorer::profile and compares the returned fields
 * with answers that can be worked out on paper. Matrices come from rows_of or columns_of and
 * usually pass through profile_of, which turns a failed result into a test failure; inputs that
 * must be refused skip that helper and have their error text compared instead. Where a literal
 * would be too long, the expected value comes from another route, such as counting by sorting or
 * calling cramers_v on filtered columns. The tests share only constants and helpers, so their
 * order does not matter.
 */
#include "ml/profiling/profile.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "ml/core/rng.hpp"
#include "profiling_test_support.hpp"

namespace quorvel::ml::profiling {
namespace {

using testing::columns_of;
using testing::error_text;
using testing::rows_of;
using Values = std::vector<double>;
using Names = std::vector<std::string>;
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// Uses EXPECT rather than ASSERT because a fatal gtest assertion may only stand in a function
// returning void. After a failure the caller receives an empty DataProfile and carries on.
DataProfile profile_of(const Matrix& m, std::optional<Names> names = std::nullopt) {
  auto r = DataExplorer::profile(m, names);
  EXPECT_TRUE(r.ok()) << error_text(r);
  return r.ok() ? std::move(*r) : DataProfile{};
}

TEST(DataProfiling, ShapeErrors) {
  const std::string empty = "invalid input: cannot profile an empty array";
  // Shapes 0 x 3 and 3 x 0 both hold zero elements, so an empty buffer is enough for either view.
  std::vector<double> none;
  EXPECT_EQ(error_text(DataExplorer::profile(*MatrixView::row_major(none, 0, 3))), empty);
  EXPECT_EQ(error_text(DataExplorer::profile(*MatrixView::row_major(none, 3, 0))), empty);
  // One name for three columns is wrong as well, yet the empty-array message comes out: the shape
  // is checked before the names.
  EXPECT_EQ(error_text(DataExplorer::profile(*MatrixView::row_major(none, 0, 3), Names{"a"})), empty);
  const Matrix four = rows_of({{1, 2, 3, 4}});
  EXPECT_EQ(error_text(DataExplorer::profile(four, Names{"a", "b", "c"})),
            "dimension mismatch: expected 4 columns, got 3 names");
  // An empty list of names is still a list, unlike the nullopt default, so its length 0 is held
  // against the 4 columns.
  EXPECT_EQ(error_text(DataExplorer::profile(four, Names{})), "dimension mismatch: expected 4 columns, got 0 names");
}

TEST(DataProfiling, ColumnTypes) {
  auto repeat = [](std::size_t n, Values pattern) {
    Values v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = pattern[i % pattern.size()];
    return v;
  };
  struct Case {
    const char* what;
    Values column;
    ColumnDtype dtype;
    std::uint64_t unique;
  };
  // The cases around 20 pin both limits for whole numbers: 20 values from {1,2,3} stay Numeric
  // while 25 turn Categorical, and among 21 values 20 distinct ones are Categorical but 21 are
  // not.
  const Case cases[] = {
      {"0 and 1", {0, 1, 1, 0, 1}, ColumnDtype::Boolean, 2},
      {"all ones", {1, 1, 1}, ColumnDtype::Boolean, 1},
      {"0.0, -0.0 and 1.0: three patterns", {0.0, -0.0, 1.0}, ColumnDtype::Numeric, 3},
      {"within ε of 0 and of 1", {1e-17, 1.0, 1e-17}, ColumnDtype::Boolean, 2},
      {"25 values from {1,2,3}", repeat(25, {1, 2, 3}), ColumnDtype::Categorical, 3},
      {"20 values from {1,2,3}", repeat(20, {1, 2, 3}), ColumnDtype::Numeric, 3},
      {"1.5 among them", [&] {
         auto v = repeat(25, {1, 2, 3});
         // Index 7 held pattern[7 % 3] = 2. Other 2s remain, so the distinct count rises from 3 to
         // 4, and this one fraction is enough to make the column Numeric.
         v[7] = 1.5;
         return v;
       }(), ColumnDtype::Numeric, 4},
      {"21 values, 20 categories", [] {
         Values v;
         // Only 0 comes twice, at i = 0 and i = 20, which leaves 20 distinct values.
         for (int i = 0; i < 21; ++i) v.push_back(i % 20);
         return v;
       }(), ColumnDtype::Categorical, 20},
      {"21 values, 21 categories", [] {
         Values v;
         for (int i = 0; i < 21; ++i) v.push_back(i);
         return v;
       }(), ColumnDtype::Numeric, 21},
      {"NaN ignored", {0, kNan, 1}, ColumnDtype::Boolean, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto p = profile_of(columns_of({c.column}));
    // Fatal, because the next lines index columns[0].
    ASSERT_EQ(p.columns.size(), 1u);
    EXPECT_EQ(p.columns[0].dtype, c.dtype);
    EXPECT_EQ(p.columns[0].unique_count, c.unique);
  }
  EXPECT_EQ(dtype_display_name(ColumnDtype::DateTime), "DateTime");
  EXPECT_EQ(dtype_short_name(ColumnDtype::Categorical), "categorical");
}

TEST(DataProfiling, ColumnStatistics) {
  const auto p = profile_of(columns_of({{4, kNan, 1, 3, 2, 0}}), Names{"x"});
  const auto& c = p.columns[0];
  EXPECT_EQ(c.name, "x");
  EXPECT_EQ(c.count, 5u);
  EXPECT_EQ(c.null_count, 1u);
  // The share of nulls is taken over all 6 rows, whereas cardinality_ratio and zero_pct below
  // divide by the 5 values present.
  EXPECT_DOUBLE_EQ(c.null_pct, 1.0 / 6);
  EXPECT_EQ(c.unique_count, 5u);
  EXPECT_DOUBLE_EQ(c.cardinality_ratio, 1.0);
  EXPECT_DOUBLE_EQ(*c.mean, 2.0);
  // The squared deviations from 2 are 4, 1, 0, 1 and 4. Their sum 10 over 5 gives variance 2, so
  // this is the population σ; dividing by n - 1 would give √2.5.
  EXPECT_DOUBLE_EQ(*c.std, std::sqrt(2.0));
  EXPECT_EQ(*c.min, 0.0);
  EXPECT_EQ(*c.max, 4.0);
  EXPECT_EQ(*c.median, 2.0);
  EXPECT_EQ(*c.q25, 1.0);
  EXPECT_EQ(*c.q75, 3.0);
  EXPECT_EQ(*c.skewness, 0.0);
  // Squared z-scores are 2, 2, 0.5, 0.5 and 0, so the fourth powers sum to 8.5. Their mean 1.7
  // less 3 gives an excess kurtosis of -1.3.
  EXPECT_DOUBLE_EQ(*c.kurtosis, (2 * 4.0 + 2 * 0.25) / 5 - 3);
  EXPECT_EQ(*c.zero_count, 1u);
  EXPECT_DOUBLE_EQ(*c.zero_pct, 0.2);
  EXPECT_EQ(c.dtype, ColumnDtype::Numeric);
  // -0.0 counts as a zero, and is its own pattern.
  const auto z = profile_of(columns_of({{-0.0, 0.0, 5}})).columns[0];
  EXPECT_EQ(*z.zero_count, 2u);
  EXPECT_EQ(z.unique_count, 3u);
}

TEST(DataProfiling, ColumnsWithoutValuesAndSingleValues) {
  const auto p = profile_of(columns_of({{kNan, kNan, kNan}, {7, 7, 7}, {1, 2, 3}}));
  const auto& none = p.columns[0];
  EXPECT_EQ(none.count, 0u);
  EXPECT_EQ(none.null_pct, 1.0);
  EXPECT_EQ(none.unique_count, 0u);
  EXPECT_EQ(none.cardinality_ratio, 0.0);
  EXPECT_EQ(none.dtype, ColumnDtype::Numeric);
  // With no values these fields stay unset instead of holding 0 or NaN, so a reader must test them
  // before use. The ratio above is a plain 0.
  for (const auto* f : {&none.mean, &none.std, &none.min, &none.max, &none.median, &none.q25, &none.q75,
                        &none.skewness, &none.kurtosis, &none.zero_pct}) {
    EXPECT_FALSE(f->has_value());
  }
  EXPECT_FALSE(none.zero_count.has_value());
  const auto& one = p.columns[1];
  EXPECT_EQ(*one.std, 0.0);
  for (const auto* f : {&one.min, &one.max, &one.median, &one.q25, &one.q75}) EXPECT_EQ(**f, 7.0);
  // Both moments divide by σ, which is 0 here, so they are absent even though std itself is
  // present.
  EXPECT_FALSE(one.skewness.has_value());
  EXPECT_FALSE(one.kurtosis.has_value());
  EXPECT_EQ(one.cardinality_ratio, 1.0 / 3);
  // No density for the empty column; the constant and the third get one.
  ASSERT_EQ(p.densities.size(), 2u);
  // Default names follow the position in the matrix, not in the list of densities, so the first
  // entry is col_1.
  EXPECT_EQ(p.densities[0].name, "col_1");
  EXPECT_EQ(p.densities[1].name, "col_2");
  const auto single = profile_of(columns_of({{7}})).columns[0];
  EXPECT_EQ(single.cardinality_ratio, 1.0);
  EXPECT_EQ(*single.median, 7.0);
}

TEST(DataProfiling, DuplicateRowsCompareExactBitPatterns) {
  struct Case {
    const char* what;
    std::vector<Values> rows;
    // Counts the rows after the first of each group: three copies of {1, 2} and two of {3, 3} give
    // 2 + 1 = 3.
    std::uint64_t duplicates;
  };
  // Negation flips the sign bit, giving a NaN whose bits differ from those of kNan.
  const double other_nan = -std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {"two identical rows and a third", {{1, 2}, {1, 2}, {3, 4}}, 1},
      {"every repeat counts", {{1, 2}, {1, 2}, {1, 2}, {3, 3}, {3, 3}}, 3},
      {"NaN at the same place matches", {{kNan, 2}, {kNan, 2}}, 1},
      {"NaN at another place does not", {{kNan, 2}, {2, kNan}}, 0},
      {"another NaN pattern does not", {{kNan, 2}, {other_nan, 2}}, 0},
      {"0.0 and -0.0 differ", {{0.0, 1}, {-0.0, 1}}, 0},
      {"one row", {{1, 1}}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto p = profile_of(rows_of(c.rows));
    EXPECT_EQ(p.duplicate_rows, c.duplicates);
    EXPECT_DOUBLE_EQ(p.duplicate_pct, static_cast<double>(c.duplicates) / static_cast<double>(c.rows.size()));
  }
  // Many rows with many repeats (the hash table's probing), against a count
  // by sorting.
  MlRng rng(5);
  const std::size_t n = 50'000;
  Matrix m(n, 3);
  for (std::size_t i = 0; i < n; ++i) {
    // Thirty possible values in three columns allow at most 27,000 distinct rows, so at least
    // 23,000 of the 50,000 must be repeats.
    for (std::size_t j = 0; j < 3; ++j) m(i, j) = static_cast<double>(rng.below(30));
  }
  std::vector<std::vector<double>> rows;
  for (std::size_t i = 0; i < n; ++i) rows.push_back({m(i, 0), m(i, 1), m(i, 2)});
  // Sorting brings equal rows together, which std::unique needs. Comparing by value agrees with
  // comparing bits here, since the matrix holds neither NaN nor -0.0.
  std::sort(rows.begin(), rows.end());
  const auto distinct = std::unique(rows.begin(), rows.end()) - rows.begin();
  EXPECT_EQ(detail::count_duplicate_rows(m), n - static_cast<std::uint64_t>(distinct));
}

TEST(DataProfiling, NamesMemorySamplesAndCorrelations) {
  const auto p = profile_of(rows_of({{1, 2, kNan}, {2, 4, 1}, {3, 6, 2}, {4, 8, 3}, {5, 10, 4}, {6, 12, 5}}));
  EXPECT_EQ(p.column_names, (Names{"col_0", "col_1", "col_2"}));
  EXPECT_EQ(p.n_rows, 6u);
  EXPECT_EQ(p.n_columns, 3u);
  EXPECT_EQ(p.memory_bytes, 6u * 3 * 8);
  EXPECT_EQ(p.column_memory_bytes, (std::vector<std::uint64_t>{48, 48, 48}));
  ASSERT_EQ(p.sample_rows.size(), 5u);
  // Compared by bits because the row holds a NaN, which operator== would call unequal to itself.
  EXPECT_TRUE(testing::same_bits(p.sample_rows[0], Values{1, 2, kNan}));
  EXPECT_EQ(p.sample_rows[4], (Values{5, 10, 4}));
  ASSERT_TRUE(p.pearson_correlation && p.spearman_correlation);
  EXPECT_DOUBLE_EQ((*p.pearson_correlation)(0, 1), 1.0);
  EXPECT_TRUE(std::isnan((*p.pearson_correlation)(0, 2)));  // NaN is not skipped
  // Spearman ranks the NaN last, so it is a number.
  EXPECT_FALSE(std::isnan((*p.spearman_correlation)(0, 2)));
  EXPECT_DOUBLE_EQ((*p.spearman_correlation)(0, 1), 1.0);
  // One row, or one column: neither matrix.
  EXPECT_FALSE(profile_of(rows_of({{1, 2, 3}})).pearson_correlation);
  EXPECT_FALSE(profile_of(rows_of({{1, 2, 3}})).spearman_correlation);
  EXPECT_FALSE(profile_of(columns_of({{1, 2, 3}})).pearson_correlation);
  EXPECT_FALSE(profile_of(columns_of({{1, 2, 3}})).spearman_correlation);
}

TEST(DataProfiling, ScatterPairsOfTheFirstFiveNumericColumns) {
  std::vector<Values> cols;
  for (int j = 0; j < 7; ++j) cols.push_back({1.0 * j, 2.0 + j, 3.5 * j, 4.25});
  cols[1][2] = kNan;
  // Inserted after the NaN is set. Column 1 keeps its index, while the former columns 2 to 6 move
  // to 3 to 7.
  cols.insert(cols.begin() + 2, Values{0, 1, 1, 0});  // a Boolean column in between
  const auto p = profile_of(columns_of(cols));
  ASSERT_EQ(p.scatter_pairs.size(), 10u);
  // The numeric columns are now 0, 1, 3, 4, 5, 6 and 7. The first five take part, giving 5 · 4 / 2
  // = 10 pairs, and 6 and 7 are left out.
  const std::size_t numeric[] = {0, 1, 3, 4, 5};
  std::size_t at = 0;
  for (std::size_t a = 0; a < 5; ++a) {
    for (std::size_t b = a + 1; b < 5; ++b, ++at) {
      const auto& s = p.scatter_pairs[at];
      EXPECT_EQ(s.x_index, numeric[a]);
      EXPECT_EQ(s.y_index, numeric[b]);
      EXPECT_EQ(s.x_name, "col_" + std::to_string(numeric[a]));
      EXPECT_EQ(s.y_name, "col_" + std::to_string(numeric[b]));
      // Column 1 alone has a NaN, so its four pairs keep 3 rows and the other six keep all 4.
      const std::size_t rows = (numeric[a] == 1 || numeric[b] == 1) ? 3 : 4;
      EXPECT_EQ(s.x_values.size(), rows);
      EXPECT_EQ(s.y_values.size(), rows);
    }
  }
  EXPECT_EQ(p.scatter_pairs[0].x_values, (Values{0, 2, 4.25}));  // row 2 dropped, order kept
  EXPECT_EQ(p.scatter_pairs[0].y_values, (Values{1, 3, 4.25}));
  // A column of dtype Boolean is listed among the categorical ones.
  EXPECT_EQ(p.categorical_columns, (Names{"col_2"}));
}

TEST(DataProfiling, AssociationsOfCategoricalPairs) {
  Values a, b, c, num;
  for (int i = 0; i < 30; ++i) {
    a.push_back(i % 3);
    // b is a with 10 added, so each code of a fixes the code of b and the association is perfect,
    // also after one row drops out.
    b.push_back((i % 3) + 10);
    c.push_back(i % 2);
    num.push_back(i * 0.37);
  }
  b[4] = kNan;  // that row leaves the pairs with b
  const auto p = profile_of(columns_of({a, num, b, c}), Names{"a", "n", "b", "c"});
  EXPECT_EQ(p.categorical_columns, (Names{"a", "b", "c"}));
  ASSERT_EQ(p.associations.size(), 3u);
  EXPECT_NEAR(p.associations.at("a,b"), 1.0, 1e-12);
  Values a_without, b_without;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!std::isnan(b[i])) {
      b_without.push_back(b[i]);
      // Holds the values of c for the rows where b is a number. b goes first in the call below,
      // matching the order in the key "b,c".
      a_without.push_back(c[i]);
    }
  }
  EXPECT_EQ(p.associations.at("b,c"), cramers_v(b_without, a_without));
  EXPECT_EQ(p.associations.at("a,c"), cramers_v(a, c));
  // Names that repeat a key: the later pair stands.
  const auto same = profile_of(columns_of({a, c, a, b}), Names{"x", "x", "x", "y"});
  EXPECT_EQ(same.associations.size(), 2u);  // "x,x" and "x,y"
  Values a2, b2;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!std::isnan(b[i])) {
      a2.push_back(a[i]);
      b2.push_back(b[i]);
    }
  }
  EXPECT_EQ(same.associations.at("x,y"), cramers_v(a2, b2));  // columns 2 and 3, the last pair
  EXPECT_TRUE(profile_of(columns_of({a, num})).associations.empty());
}

}  // namespace
}  // namespace quorvel::ml::profiling
