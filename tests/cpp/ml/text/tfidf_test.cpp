/*
 * Checks tf-idf weighting in two layers: the transformer, which works on count matrices, and the
 * vectorizer, which counts terms in documents first. Fitting learns one idf weight per column;
 * transforming scales the term frequencies by it and then normalises each row. Small dense tables
 * are turned into CSR input by csr, and results are expanded again for comparison with worked
 * values. Other tests cover refusals, column-stored input, the DataSet slots and the agreement of
 * fit followed by transform with fit_transform.
 */
#include "ml/text/tfidf.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "text_test_support.hpp"

namespace quorvel::ml::text {
namespace {

using testing::dense_rows;
using testing::error_text;
using testing::row_entries;
using Docs = std::vector<std::string>;
using Rows = std::vector<std::vector<double>>;

// A CSR matrix of the non-zero entries of dense rows (NaN kept).
SparseMatrix csr(const Rows& rows, std::size_t cols) {
  // indptr starts at 0 and gains the running entry count after each row. Rows {1, 0} and {2, 5}
  // give indptr {0, 1, 3}, indices {0, 0, 1} and values {1, 2, 5}. The width is a separate
  // argument because an empty table cannot show it.
  std::vector<std::size_t> indptr{0}, indices;
  std::vector<double> values;
  for (const auto& row : rows) {
    for (std::size_t j = 0; j < row.size(); ++j) {
      // NaN compares unequal to 0.0, so it is stored, and the NaN refusals below depend on that.
      // Negative counts are stored too.
      if (row[j] != 0.0) {
        indices.push_back(j);
        values.push_back(row[j]);
      }
    }
    indptr.push_back(indices.size());
  }
  return std::move(*SparseMatrix::create(SparseFormat::Csr, rows.size(), cols, indptr, indices, values));
}

TfidfTransformer transformer(ParamMap params) {
  auto t = TfidfTransformer().with_params(params);
  // EXPECT rather than ASSERT, because ASSERT returns without a value and so works only in void
  // functions.
  EXPECT_TRUE(t.ok()) << error_text(t);
  return *t;
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();

struct IdfCase {
  const char* label;
  ParamMap params;
  Rows counts;
  std::vector<double> idf;
};

class IdfTable : public ::testing::TestWithParam<IdfCase> {};

TEST_P(IdfTable, Weights) {
  const IdfCase& c = GetParam();
  // The length of the expected idf list also sets the matrix width, so it must match the length of
  // the count rows.
  auto fitted = transformer(c.params).fit(csr(c.counts, c.idf.size()));
  ASSERT_TRUE(fitted.ok()) << error_text(fitted);
  ASSERT_EQ(fitted->idf().size(), c.idf.size());
  for (std::size_t j = 0; j < c.idf.size(); ++j) EXPECT_NEAR(fitted->idf()[j], c.idf[j], 1e-15) << j;
}

const ParamMap kUnsmoothed{{"smooth_idf", ParamValue::boolean(false)}};

// With smoothing the weight is ln((1 + n) / (1 + df)) + 1, where n is the row count and df the
// number of rows with a positive count. For n = 3 and df = 1 that is ln(4 / 2) + 1 = 1.693;
// without smoothing it is ln(3 / 1) + 1 = 2.099. A count of -2 does not add to df, so that column
// has df = 0: smoothed it gives ln(3) + 1, unsmoothed it gets 1.0 rather than a division by zero.
INSTANTIATE_TEST_SUITE_P(
    Counts, IdfTable,
    ::testing::Values(
        IdfCase{"smoothed", {}, {{1, 0}, {2, 5}, {1, 0}}, {1.0, 1.6931471805599454}},
        IdfCase{"unsmoothed", kUnsmoothed, {{1, 0}, {2, 5}, {1, 0}}, {1.0, 2.09861228866811}},
        IdfCase{"never_positive_smoothed", {}, {{1, 0}, {1, -2}}, {1.0, std::log(3.0) + 1.0}},
        IdfCase{"never_positive_unsmoothed", kUnsmoothed, {{1, 0}, {1, -2}}, {1.0, 1.0}},
        IdfCase{"without_idf", {{"use_idf", ParamValue::boolean(false)}}, {{1, 0}, {3, 0}}, {1.0, 1.0}}),
    [](const ::testing::TestParamInfo<IdfCase>& info) { return std::string(info.param.label); });

struct WeightCase {
  const char* label;
  ParamMap params;
  Rows counts;
  Rows expected;
};

class WeightTable : public ::testing::TestWithParam<WeightCase> {};

TEST_P(WeightTable, TransformOfTheFittedRows) {
  const WeightCase& c = GetParam();
  // The first row sets the width, so each case needs at least one row, and rows of equal length.
  const SparseMatrix counts = csr(c.counts, c.counts[0].size());
  auto fitted = transformer(c.params).fit(counts);
  ASSERT_TRUE(fitted.ok()) << error_text(fitted);
  auto weights = fitted->transform(counts);
  ASSERT_TRUE(weights.ok()) << error_text(weights);
  // Expanding to dense rows makes a missing entry and a stored zero look alike, so these cases
  // check values and not what is stored.
  const Rows got = dense_rows(*weights);
  ASSERT_EQ(got.size(), c.expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    for (std::size_t j = 0; j < got[i].size(); ++j) EXPECT_NEAR(got[i][j], c.expected[i][j], 1e-12) << i << "," << j;
  }
}

const ParamMap kRawTf{{"use_idf", ParamValue::boolean(false)}, {"norm", ParamValue::text("none")}};
const double kHalfRoot = std::sqrt(0.5);

// Sublinear tf replaces a count of 3 by 1 + ln(3). Under l1 the row {1, 1} is divided by 2, under
// l2 by sqrt(2). The row {-1, -2} has no positive count and comes out as zeros, while {1, 0}
// becomes 1 again after its idf is divided out by the norm. In the last case the second column has
// df = 1 of 3 rows, hence 5 * 1.693.
INSTANTIATE_TEST_SUITE_P(
    Rows_, WeightTable,
    ::testing::Values(
        WeightCase{"sublinear_raw",
                   {{"use_idf", ParamValue::boolean(false)},
                    {"sublinear_tf", ParamValue::boolean(true)},
                    {"norm", ParamValue::text("none")}},
                   {{0, 3}},
                   {{0, std::log(3.0) + 1.0}}},
        WeightCase{"l2_row", {{"use_idf", ParamValue::boolean(false)}}, {{1, 1}}, {{kHalfRoot, kHalfRoot}}},
        WeightCase{"l1_row",
                   {{"use_idf", ParamValue::boolean(false)}, {"norm", ParamValue::text("l1")}},
                   {{1, 1}},
                   {{0.5, 0.5}}},
        WeightCase{"non_positive_dropped_whatever_the_norm",
                   {{"norm", ParamValue::text("l1")}},
                   {{-1, -2}, {1, 0}},
                   {{0, 0}, {1, 0}}},
        WeightCase{"raw_counts_kept", kRawTf, {{2, 0, 3}}, {{2, 0, 3}}},
        WeightCase{"idf_times_tf_unnormalised",
                   {{"norm", ParamValue::text("none")}},
                   {{1, 0}, {2, 5}, {1, 0}},
                   {{1, 0}, {2, 5 * 1.6931471805599454}, {1, 0}}}),
    [](const ::testing::TestParamInfo<WeightCase>& info) { return std::string(info.param.label); });

// A matrix without rows and one without columns get the same text. The column count seen at fit is
// binding for later transforms.
TEST(TfidfTransformer, Refusals) {
  EXPECT_EQ(error_text(TfidfTransformer().fit(csr({}, 3))),
            "invalid input: count matrix must have at least 1 row and 1 column");
  EXPECT_EQ(error_text(TfidfTransformer().fit(csr({{}}, 0))),
            "invalid input: count matrix must have at least 1 row and 1 column");
  auto fitted = TfidfTransformer().fit(csr({{1, 2, 3}}, 3));
  ASSERT_TRUE(fitted.ok());
  EXPECT_EQ(error_text(fitted->transform(csr({{1, 2, 3, 4}}, 4))),
            "dimension mismatch: expected 3 features, got 4 columns");
  // A NaN would silently read as a zero count: refused at fit and transform.
  const char* nan_text = "invalid input: input contains NaN — preprocess with imputation or removal";
  EXPECT_EQ(error_text(TfidfTransformer().fit(csr({{1, kNaN, 3}}, 3))), nan_text);
  EXPECT_EQ(error_text(fitted->transform(csr({{1, kNaN, 3}}, 3))), nan_text);
}

TEST(TfidfTransformer, WithParamsNorm) {
  EXPECT_EQ(error_text(TfidfTransformer().with_params({{"norm", ParamValue::text("L2")}})),
            "invalid parameter `norm`: expected 'l1', 'l2', or 'none', got 'L2'");
  EXPECT_EQ(error_text(TfidfTransformer().with_params({{"norm", ParamValue::text("")}})),
            "invalid parameter `norm`: expected 'l1', 'l2', or 'none', got ''");
  // Values of the wrong type are skipped and the defaults stay, while the valid sublinear_tf
  // beside them still takes effect. Only a text value for norm is checked against the allowed
  // names.
  auto ignored = TfidfTransformer().with_params({{"norm", ParamValue::integer(1)},
                                                 {"use_idf", ParamValue::integer(0)},
                                                 {"sublinear_tf", ParamValue::boolean(true)}});
  ASSERT_TRUE(ignored.ok());
  EXPECT_EQ(ignored->params().norm, Norm::L2);
  EXPECT_TRUE(ignored->params().use_idf);
  EXPECT_TRUE(ignored->params().sublinear_tf);
  // The first pair fixes the element type, and the braced ones after it are converted to it.
  for (const auto& [text, norm] : {std::pair{"l1", Norm::L1}, {"l2", Norm::L2}, {"none", Norm::None}}) {
    auto t = TfidfTransformer().with_params({{"norm", ParamValue::text(text)}});
    ASSERT_TRUE(t.ok());
    EXPECT_EQ(t->params().norm, norm);
  }
}

// The column pointers {0, 1, 2, 3} give each column one entry, in rows 0, 1 and 0. Reading them as
// row pointers would yield a different matrix, so document frequencies and weights must follow the
// storage format.
TEST(TfidfTransformer, CscReadsAsTheSameMatrix) {
  // Rows {{1, 0, 2}, {0, 3, 0}} stored by column.
  auto csc = SparseMatrix::create(SparseFormat::Csc, 2, 3, {0, 1, 2, 3}, {0, 1, 0}, {1.0, 3.0, 2.0});
  ASSERT_TRUE(csc.ok());
  const SparseMatrix rows = csr({{1, 0, 2}, {0, 3, 0}}, 3);
  auto a = TfidfTransformer().fit(*csc);
  auto b = TfidfTransformer().fit(rows);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a->idf(), b->idf());
  auto wa = a->transform(*csc);
  auto wb = b->transform(rows);
  ASSERT_TRUE(wa.ok() && wb.ok());
  EXPECT_EQ(*wa, *wb);
}

// Follows one data set through fitting, reuse, refusals and cloning. The fitted object returned in
// out is used for the later steps, so out must stay alive to the end.
TEST(TfidfTransformer, DataSetSlots) {
  auto dense = DataSet::dense(*Matrix::from_values(2, 2, {1, 0, 1, 2}), std::vector<std::string>{"a", "b"});
  ASSERT_TRUE(dense.ok());
  auto out = TfidfTransformer().dyn_fit_transform(*dense, std::nullopt);
  ASSERT_TRUE(out.ok()) << error_text(out);
  ASSERT_TRUE(out->transformed.is_sparse());
  EXPECT_FALSE(out->transformed.feature_names().has_value());  // dense input: no names
  auto direct = TfidfTransformer().fit(csr({{1, 0}, {1, 2}}, 2));
  ASSERT_TRUE(direct.ok());
  // The DataSet route must give exactly the weights of a direct fit and transform on the same
  // counts.
  EXPECT_EQ(*out->transformed.sparse_matrix(), *direct->transform(csr({{1, 0}, {1, 2}}, 2)));

  auto again = out->fitted->dyn_transform(*dense);
  ASSERT_TRUE(again.ok()) << error_text(again);
  EXPECT_EQ(*again->sparse_matrix(), *out->transformed.sparse_matrix());

  auto sparse = DataSet::sparse(csr({{1, 0}, {1, 2}}, 2), std::vector<std::string>{"x", "y"});
  ASSERT_TRUE(sparse.ok());
  // The transformer was fitted on dense data named a and b, yet the output takes the names x and y
  // from the sparse set passed in now.
  auto named = out->fitted->dyn_transform(*sparse);
  ASSERT_TRUE(named.ok());
  EXPECT_EQ(named->feature_names(), (std::vector<std::string>{"x", "y"}));

  auto nan_set = DataSet::dense(*Matrix::from_values(1, 2, {1, kNaN}));
  ASSERT_TRUE(nan_set.ok());
  const char* nan_text = "invalid input: input contains NaN — preprocess with imputation or removal";
  EXPECT_EQ(error_text(TfidfTransformer().dyn_fit_transform(*nan_set, std::nullopt)), nan_text);
  EXPECT_EQ(error_text(out->fitted->dyn_transform(*nan_set)), nan_text);

  auto unfitted = TfidfTransformer().dyn_transform(*dense);
  ASSERT_FALSE(unfitted.ok());
  EXPECT_EQ(unfitted.error().kind(), MlError::Kind::NotFitted);
  EXPECT_EQ(unfitted.error().to_string(), "transformer has not been fitted — call dyn_fit_transform first");
  // Refitting a fitted object also reports the kind NotFitted, so only the text tells it apart
  // from the unfitted case above.
  auto refit = out->fitted->dyn_fit_transform(*dense, std::nullopt);
  ASSERT_FALSE(refit.ok());
  EXPECT_EQ(refit.error().kind(), MlError::Kind::NotFitted);
  EXPECT_EQ(refit.error().to_string(), "FittedTfidfTransformer is already fitted — use dyn_transform");

  // The copy gives the same weights without another fit, so cloning must carry the learned idf
  // along.
  const auto copy = out->fitted->clone_box();
  auto copied = copy->dyn_transform(*dense);
  ASSERT_TRUE(copied.ok());
  EXPECT_EQ(*copied, *again);
}

// 'aa' is in both documents: ln(3 / 3) + 1 = 1. 'bb' and 'cc' are in one each: ln(3 / 2) + 1 =
// 1.405. Each row thus holds 1 and 1.405 before the norm and about 0.580 and 0.815 after it.
TEST(TfidfVectorizer, IdfOfTheDocumentsAndUnitRows) {
  const Docs docs{"aa bb", "aa cc"};
  auto both = TfidfVectorizer().fit_transform(docs);
  ASSERT_TRUE(both.ok()) << error_text(both);
  EXPECT_EQ(both->fitted.feature_names(), (std::vector<std::string>{"aa", "bb", "cc"}));
  const auto& idf = both->fitted.tfidf().idf();
  ASSERT_EQ(idf.size(), 3u);
  EXPECT_DOUBLE_EQ(idf[0], 1.0);
  EXPECT_NEAR(idf[1], std::log(1.5) + 1.0, 1e-15);
  EXPECT_NEAR(idf[2], std::log(1.5) + 1.0, 1e-15);
  for (std::size_t i = 0; i < 2; ++i) {
    double sum = 0.0;
    for (const auto& [j, v] : row_entries(both->weights, i)) sum += v * v;
    EXPECT_NEAR(sum, 1.0, 1e-15);
  }
  auto fitted = TfidfVectorizer().fit(docs);
  ASSERT_TRUE(fitted.ok());
  auto weights = fitted->transform(docs);
  ASSERT_TRUE(weights.ok());
  // Both routes must agree exactly, including on the column order of the vocabulary.
  EXPECT_EQ(*weights, both->weights);
  EXPECT_EQ(error_text(fitted->transform(Docs{})), "invalid input: corpus must not be empty");
}

// Binary counting caps each count at 1, and 1 + ln(1) = 1, so sublinear scaling has nothing left
// to change.
TEST(TfidfVectorizer, BinaryMakesSublinearANoOp) {
  const Docs docs{"aa aa aa bb", "bb cc"};
  const TfidfVectorizer binary = TfidfVectorizer().with_params({{"binary", ParamValue::boolean(true)}});
  auto plain = binary.fit_transform(docs);
  // with_params builds on the settings already in binary. If it started from the defaults, the
  // three 'aa' would count as 3 and the weights would differ.
  auto sublinear = binary.with_params({{"sublinear_tf", ParamValue::boolean(true)}}).fit_transform(docs);
  ASSERT_TRUE(plain.ok() && sublinear.ok());
  EXPECT_EQ(plain->weights, sublinear->weights);
  // Without binary the repeated term weighs more under plain tf than under
  // sublinear tf.
  auto counted = TfidfVectorizer().fit_transform(docs);
  auto damped = TfidfVectorizer().with_params({{"sublinear_tf", ParamValue::boolean(true)}}).fit_transform(docs);
  ASSERT_TRUE(counted.ok() && damped.ok());
  // 'aa' has the idf 1.405 and 'bb' 1. A plain tf of 3 gives about 0.973 after the norm, the
  // sublinear 1 + ln(3) = 2.099 about 0.947.
  EXPECT_GT(dense_rows(counted->weights)[0][0], dense_rows(damped->weights)[0][0]);
}

// Errors from the counting step come through with their text unchanged. The document 'a b' fails
// because its one-letter words do not enter the vocabulary.
TEST(TfidfVectorizer, CountErrorsAndParams) {
  EXPECT_EQ(error_text(TfidfVectorizer().fit(Docs{})), "invalid input: corpus must not be empty");
  EXPECT_EQ(error_text(TfidfVectorizer().with_params({{"max_features", ParamValue::integer(-1)}}).fit(Docs{"aa"})),
            "invalid parameter `max_features`: must be >= 0, got -1");
  EXPECT_EQ(error_text(TfidfVectorizer().fit_transform(Docs{"a b"})),
            "invalid input: after applying min_df/max_df/max_features, vocabulary is empty — all terms were "
            "filtered out");
  // One map feeds both layers: the idf switches land in the vectorizer's own parameters, the
  // n-gram and feature limits in the nested count parameters.
  const TfidfVectorizer v = TfidfVectorizer().with_params({{"norm", ParamValue::text("l1")},
                                                           {"use_idf", ParamValue::boolean(false)},
                                                           {"smooth_idf", ParamValue::boolean(false)},
                                                           {"ngram_range_max", ParamValue::integer(2)},
                                                           {"max_features", ParamValue::integer(2)}});
  EXPECT_FALSE(v.params().use_idf);
  EXPECT_FALSE(v.params().smooth_idf);
  EXPECT_EQ(v.params().count.ngram_range_max, 2);
  EXPECT_EQ(v.params().count.max_features, 2);
  auto fitted = v.fit(Docs{"aa bb"});
  ASSERT_TRUE(fitted.ok());
  EXPECT_EQ(fitted->tfidf().norm(), Norm::L2);  // no norm key: always L2

  // As with the hashing vectorizer, a numeric data set cannot be fitted, and the unfitted
  // dyn_transform reports NotFitted.
  auto data = DataSet::dense(Matrix(1, 1));
  ASSERT_TRUE(data.ok());
  EXPECT_EQ(error_text(v.dyn_fit_transform(*data, std::nullopt)),
            "invalid input: TfidfVectorizer requires text input — use "
            "TextFitTransform::text_fit_transform(&[String]) instead of DataSet");
  auto refused = v.dyn_transform(*data);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind(), MlError::Kind::NotFitted);
  EXPECT_EQ(refused.error().to_string(), "TfidfVectorizer has not been fitted — call text_fit_transform first");
}

}  // namespace
}  // namespace quorvel::ml::text
