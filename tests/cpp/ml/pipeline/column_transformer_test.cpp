/*
 * Checks how a set of column-selecting transformers is fitted, run and joined into one dense
 * matrix. Small matrices with values that can be checked by hand go through fit_transform, and
 * where that succeeds the returned fitted object usually transforms again, so both paths are held
 * to the same layout. Scaling factors such as 10 and 100 mark which entry produced an output
 * column. Counters shared between entries record how many fits ran, which lets the failure tests
 * tell refusal before fitting from failure during it.
 */
#include <gtest/gtest.h>

#include <vector>

#include "composite_test_support.hpp"

namespace quorvel::ml::pipeline {
namespace {

Matrix three_columns() { return matrix_of({{1, 2, 3}, {4, 5, 6}}); }

// Column 0 is picked by both entries and column 1 by neither, so the remainder is {1}. Row 1, 2, 3
// becomes 30, 10 from the first entry, 100 from the second, then 2 if the remainder passes
// through.
ColumnTransformer two_entries(Remainder remainder, std::int32_t n_jobs = 1) {
  ColumnTransformer ct;
  // The indices are deliberately not ascending: output must follow the selector's order, column 2
  // before column 0.
  ct.transformers.push_back({ColumnSelector::by_index({2, 0}), "tens", scaling(10.0)});
  ct.transformers.push_back({ColumnSelector::by_index({0}), "hundreds", scaling(100.0)});
  ct.remainder = remainder;
  ct.n_jobs = n_jobs;
  return ct;
}

struct LayoutCase {
  const char* name;
  std::function<ColumnTransformer()> build;
  Matrix want;
  // Columns that no entry selected, in ascending order; they are recorded under Drop too, although
  // they do not reach the output.
  std::vector<std::size_t> want_remainder;
};

TEST(ColumnTransformer, LaysOutEntriesThenTheRemainder) {
  const LayoutCase cases[] = {
      {"passthrough appends the unselected column", [] { return two_entries(Remainder::Passthrough); },
       matrix_of({{30, 10, 100, 2}, {60, 40, 400, 5}}), {1}},
      {"drop keeps only the entries", [] { return two_entries(Remainder::Drop); },
       matrix_of({{30, 10, 100}, {60, 40, 400}}), {1}},
      {"parallel fitting lays out the same", [] { return two_entries(Remainder::Passthrough, -1); },
       matrix_of({{30, 10, 100, 2}, {60, 40, 400, 5}}), {1}},
      {"no entries with passthrough gives X in column order",
       [] {
         ColumnTransformer ct;
         ct.remainder = Remainder::Passthrough;
         return ct;
       },
       three_columns(), {0, 1, 2}},
      {"no entries with drop gives 0 x 0", [] { return ColumnTransformer{}; }, Matrix(), {0, 1, 2}},
      {"a column picked twice by one entry",
       [] {
         ColumnTransformer ct;
         // The remainder is left at its default, which drops: columns 0 and 2 are recorded but not
         // output. The repeated index gives two output columns, yet column 1 counts as selected
         // once.
         ct.transformers.push_back({ColumnSelector::by_index({1, 1}), "twice", scaling(1.0)});
         return ct;
       },
       matrix_of({{2, 2}, {5, 5}}), {0, 2}},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ColumnTransformer ct = c.build();
    auto fit = ct.fit_transform(dataset(three_columns()), std::nullopt);
    ASSERT_TRUE(fit.ok()) << fit.error().to_string();
    EXPECT_EQ(dense_of(fit->transformed), c.want);
    EXPECT_FALSE(fit->transformed.feature_names());
    EXPECT_EQ(fit->fitted.remainder_columns, c.want_remainder);
    EXPECT_EQ(fit->fitted.n_features_in, 3u);
    // transform of the same X gives the same output.
    auto again = fit->fitted.transform(dataset(three_columns()));
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(dense_of(*again), c.want);
  }
}

TEST(ColumnTransformer, SelectsByName) {
  ColumnTransformer ct;
  // "a" names two columns: the first wins.
  ct.transformers.push_back({ColumnSelector::by_name({"b", "a"}), "named", scaling(1.0)});
  // Only the first "a" is taken, so column 2 stays in the remainder and row 1, 2, 3 comes out as
  // 2, 1, 3.
  ct.remainder = Remainder::Passthrough;
  auto fit = ct.fit_transform(dataset(three_columns(), std::vector<std::string>{"a", "b", "a"}), std::nullopt);
  ASSERT_TRUE(fit.ok()) << fit.error().to_string();
  EXPECT_EQ(dense_of(fit->transformed), matrix_of({{2, 1, 3}, {5, 4, 6}}));
  // No column is called "a" here, so resolving the selector fails; the same ct is then reused with
  // a new selector.
  ASSERT_FALSE(ct.fit_transform(dataset(three_columns(), std::vector<std::string>{"x", "b", "c"}), std::nullopt).ok());
  ct.transformers[0].selector = ColumnSelector::by_name({"c", "x"});
  auto named = ct.fit_transform(dataset(three_columns(), std::vector<std::string>{"x", "b", "c"}), std::nullopt);
  ASSERT_TRUE(named.ok());
  // "c" is column 2 and "x" is column 0, kept in the order asked for.
  EXPECT_EQ(named->fitted.transformers[0].columns, (std::vector<std::size_t>{2, 0}));
  // The names were resolved at fit: transform needs none.
  auto unnamed = named->fitted.transform(dataset(three_columns()));
  ASSERT_TRUE(unnamed.ok());
  EXPECT_EQ(dense_of(*unnamed), matrix_of({{3, 1, 2}, {6, 4, 5}}));
}

struct RefusalCase {
  const char* name;
  // Goes to the second entry; the first is always valid, so a wrongly early fit would show up in
  // the counter.
  ColumnSelector second_selector;
  FeatureNames names;
  const char* text;
};

TEST(ColumnTransformer, RefusesBadSelectorsBeforeFittingAnything) {
  // In the first case both 3 and 4 are out of range for three columns, and the message must name
  // the first offender, 3.
  const RefusalCase cases[] = {
      {"index past the last column", ColumnSelector::by_index({1, 3, 4}), std::nullopt,
       "invalid input: column index 3 out of range (n_features=3)"},
      {"a name that is not there", ColumnSelector::by_name({"a", "z"}), std::vector<std::string>{"a", "b", "c"},
       "invalid input: feature name 'z' not found"},
      {"names asked of a matrix without them", ColumnSelector::by_name({"a"}), std::nullopt,
       "invalid input: ColumnSelector::ByName requires feature names in DataSet"},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto fits = make_counter();
    ColumnTransformer ct;
    ct.transformers.push_back({ColumnSelector::by_index({0}), "first", scaling(1.0, fits)});
    ct.transformers.push_back({c.second_selector, "second", scaling(1.0, fits)});
    auto fit = ct.fit_transform(dataset(three_columns(), c.names), std::nullopt);
    ASSERT_FALSE(fit.ok());
    EXPECT_EQ(fit.error().to_string(), c.text);
    // Zero means even the valid first entry was not fitted: every selector is resolved before any
    // fit starts.
    EXPECT_EQ(*fits, 0);
  }
}

TEST(ColumnTransformer, TransformChecksTheColumnCount) {
  auto fit = two_entries(Remainder::Passthrough).fit_transform(dataset(three_columns()), std::nullopt);
  ASSERT_TRUE(fit.ok());
  auto wide = fit->fitted.transform(dataset(matrix_of({{1, 2, 3, 4}})));
  ASSERT_FALSE(wide.ok());
  EXPECT_EQ(wide.error().kind(), MlError::Kind::DimensionMismatch);
  EXPECT_EQ(wide.error().to_string(), "dimension mismatch: expected 3 features, got 4 features");
}

TEST(ColumnTransformer, SparseOutputsContributeTheirDenseForm) {
  ColumnTransformer ct;
  ct.transformers.push_back({ColumnSelector::by_index({1}), "sparse", scaling(2.0, make_counter(), true)});
  auto fit = ct.fit_transform(dataset(matrix_of({{1, 0, 3}, {4, 5, 6}})), std::nullopt);
  ASSERT_TRUE(fit.ok());
  // The zero in column 1 must appear as an ordinary 0 in the dense result, beside 5 * 2 = 10.
  EXPECT_EQ(dense_of(fit->transformed), matrix_of({{0}, {10}}));
  // One row after a fit on two: only the column count has to match.
  auto again = fit->fitted.transform(dataset(matrix_of({{1, 7, 3}})));
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(dense_of(*again), matrix_of({{14}}));
}

TEST(ColumnTransformer, SparseInputIsRefusedWithTheDenseMessage) {
  // One row of three columns holding 5.0 in column 2. The width matches the selectors, so the
  // refusal comes from the storage format alone.
  auto sparse = SparseMatrix::create(SparseFormat::Csr, 1, 3, {0, 1}, {2}, {5.0});
  ASSERT_TRUE(sparse.ok());
  auto fit = two_entries(Remainder::Drop).fit_transform(DataSet::sparse(*sparse).value(), std::nullopt);
  ASSERT_FALSE(fit.ok());
  EXPECT_EQ(fit.error().to_string(), "invalid input: expected dense dataset, got sparse — call to_dense() first");
}

TEST(ColumnTransformer, TheLowestFailingEntryDecidesAfterAllRan) {
  for (std::int32_t n_jobs : {1, 4}) {
    SCOPED_TRACE("n_jobs " + std::to_string(n_jobs));
    auto fits = make_counter();
    ColumnTransformer ct;
    ct.n_jobs = n_jobs;
    ct.transformers.push_back({ColumnSelector::by_index({0}), "ok", scaling(1.0, fits)});
    // The delay lets entry 2 fail first when jobs run in parallel, so reporting whichever error
    // arrives first would give the wrong message.
    ct.transformers.push_back({ColumnSelector::by_index({1}), "slow", failing("entry 1", std::chrono::milliseconds(5), fits)});
    ct.transformers.push_back({ColumnSelector::by_index({2}), "fast", failing("entry 2", {}, fits)});
    auto fit = ct.fit_transform(dataset(three_columns()), std::nullopt);
    ASSERT_FALSE(fit.ok());
    EXPECT_EQ(fit.error().to_string(), "invalid input: entry 1");
    // All three ran, so a failure does not stop later entries, even with one job.
    EXPECT_EQ(*fits, 3);
  }
}

}  // namespace
}  // namespace quorvel::ml::pipeline
