/*
 * Checks the hashing vectorizer, which maps each term straight to a column by its hash and so
 * learns no vocabulary. Parameter maps go through with_params, and the resulting vectorizer is run
 * on small corpora whose CSR rows are compared with hand-worked entries. Bad settings are not
 * reported when they are set: they come back as error texts from the transform calls or from
 * prepare. The later tests hold the sparse, dense, fitted and prepared routes to the same answers,
 * and pin what the DataSet slots refuse.
 */
#include "ml/text/hashing.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "text_test_support.hpp"

namespace quorvel::ml::text {
namespace {

using testing::error_text;
using testing::row_entries;
using testing::rows_ascending;
using Docs = std::vector<std::string>;
using Entries = std::vector<std::pair<std::size_t, double>>;

// with_params hands back a vectorizer rather than a result, so a bad value passes through here and
// shows up at the first transform or prepare.
HashingVectorizer with(ParamMap params) { return HashingVectorizer().with_params(params); }

// FNV-1a written out bytewise, apart from the library's constexpr one.
std::uint64_t reference_fnv(const std::string& s) {
  // The loop takes bytes as unsigned char because a signed char of 0x80 or more would sign-extend
  // and flip the upper bits of h in the XOR. The product wraps modulo 2^64, which is defined for
  // unsigned types and is what FNV-1a relies on.
  std::uint64_t h = 14695981039346656037ULL;
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ULL;
  return h;
}

TEST(Fnv1a, MatchesTheReference) {
  for (const std::string s : {"", "a", "the", "cat", "the cat", "\xff\x00\x80", "éé"}) {
    EXPECT_EQ(fnv1a64(s), reference_fnv(s)) << s;
  }
  // Evaluated at compile time, so this stops building if fnv1a64 is no longer constexpr.
  static_assert(fnv1a64("") == 0xcbf29ce484222325ULL);
}

// expected lists the stored entries of the single row in ascending column order, with weights
// after sign and normalisation.
struct HashCase {
  const char* label;
  ParamMap params;
  std::string document;
  Entries expected;
};

class HashTable : public ::testing::TestWithParam<HashCase> {};

TEST_P(HashTable, RowEntries) {
  const HashCase& c = GetParam();
  auto m = with(c.params).transform(Docs{c.document});
  ASSERT_TRUE(m.ok()) << error_text(m);
  const Entries got = row_entries(*m, 0);
  // The sizes must match before the loop indexes both lists; this also catches an explicitly
  // stored zero, which would add an entry.
  ASSERT_EQ(got.size(), c.expected.size());
  for (std::size_t k = 0; k < got.size(); ++k) {
    EXPECT_EQ(got[k].first, c.expected[k].first);
    EXPECT_NEAR(got[k].second, c.expected[k].second, 1e-15);
  }
}

// Two distinct terms of count 1 have the L2 norm sqrt(2), so each weighs 1/sqrt(2). Counts 2 and 1
// have the norm sqrt(5), which gives the two values below.
const double kHalfRoot = std::sqrt(0.5);
const double kTwoOverRoot5 = 2.0 / std::sqrt(5.0);
const double kOneOverRoot5 = 1.0 / std::sqrt(5.0);

// In the single-column cases without signs, every term adds 1 to column 0: 'aa bb cc' sums to 3,
// and 3 / 3 = 1.0 after the norm. The label becomes part of the test name, so it must be unique
// and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Documents, HashTable,
    ::testing::Values(
        // 'the' hashes to column 120188 with bit 63 clear, 'cat' to 303911
        // with it set.
        HashCase{"the_cat_defaults", {}, "the cat", {{120188, kHalfRoot}, {303911, -kHalfRoot}}},
        HashCase{"unsigned", {{"alternate_sign", ParamValue::boolean(false)}}, "the cat",
                 {{120188, kHalfRoot}, {303911, kHalfRoot}}},
        // 'aa' twice sums to 2.0 before the norm of sqrt(5).
        HashCase{"repeats_add_up", {}, "aa aa bb", {{366263, kTwoOverRoot5}, {906533, kOneOverRoot5}}},
        HashCase{"one_term_is_unit", {}, "cat", {{303911, -1.0}}},
        HashCase{"one_column_for_all", {{"n_features", ParamValue::integer(1)}, {"alternate_sign", ParamValue::boolean(false)}},
                 "aa bb cc", {{0, 1.0}}},
        // 'the' is +1 and 'cat' -1 in the single column: they cancel, and
        // nothing is stored.
        HashCase{"signed_cancellation_stores_nothing", {{"n_features", ParamValue::integer(1)}}, "the cat", {}},
        HashCase{"empty_document", {}, "", {}},
        HashCase{"bigrams_hashed_too", {{"ngram_range_max", ParamValue::integer(2)}, {"n_features", ParamValue::integer(1)},
                                        {"alternate_sign", ParamValue::boolean(false)}},
                 "aa bb", {{0, 1.0}}}),
    [](const ::testing::TestParamInfo<HashCase>& info) { return std::string(info.param.label); });

struct HashRefusal {
  const char* label;
  ParamMap params;
  Docs documents;
  const char* expected;
};

class HashRefusals : public ::testing::TestWithParam<HashRefusal> {};

// One refusal is expected word for word from three entry points, so a check added to only one of
// them fails here.
TEST_P(HashRefusals, PrepareOrTransformRefuses) {
  const HashRefusal& c = GetParam();
  EXPECT_EQ(error_text(with(c.params).transform(c.documents)), c.expected);
  EXPECT_EQ(error_text(with(c.params).text_fit_transform(c.documents)), c.expected);
  EXPECT_EQ(error_text(with(c.params).transform_dense(c.documents)), c.expected);
}

// n_features_before_range breaks two rules at once and expects the n_features text, which fixes
// the order of the checks. max_below_min sets only the minimum to 2; the 1 in its message is the
// default maximum.
INSTANTIATE_TEST_SUITE_P(
    Refusals, HashRefusals,
    ::testing::Values(
        HashRefusal{"n_features_zero", {{"n_features", ParamValue::integer(0)}}, {"aa"},
                    "invalid parameter `n_features`: must be >= 1, got 0"},
        HashRefusal{"n_features_negative", {{"n_features", ParamValue::integer(-1)}}, {"aa"},
                    "invalid parameter `n_features`: must be >= 1, got -1"},
        HashRefusal{"n_features_before_range",
                    {{"n_features", ParamValue::integer(0)}, {"ngram_range_min", ParamValue::integer(0)}}, {"aa"},
                    "invalid parameter `n_features`: must be >= 1, got 0"},
        HashRefusal{"min_n_negative", {{"ngram_range_min", ParamValue::integer(-1)}}, {"aa"},
                    "invalid parameter `ngram_range`: min_n must be >= 1, got -1"},
        HashRefusal{"max_below_min", {{"ngram_range_min", ParamValue::integer(2)}}, {"aa"},
                    "invalid parameter `ngram_range`: min_n (2) must be <= max_n (1)"},
        HashRefusal{"empty_corpus_after_parameters", {}, {}, "invalid input: corpus must not be empty"}),
    [](const ::testing::TestParamInfo<HashRefusal>& info) { return std::string(info.param.label); });

// Nothing is learned from the corpus, so fitting and plain transforming must agree exactly, not
// just within a tolerance.
TEST(HashingVectorizer, FitTransformEqualsTransform) {
  const Docs docs{"The cat sat on the mat", "", "ΟΔΟΣ οδο\u03c2", "a b c dd dd dd"};
  const HashingVectorizer v = with({{"ngram_range_max", ParamValue::integer(2)}});
  auto a = v.text_fit_transform(docs);
  auto b = v.transform(docs);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(a->rows(), docs.size());
  // The default width is 2^20 = 1048576 columns.
  EXPECT_EQ(a->cols(), std::size_t{1} << 20);
  EXPECT_TRUE(rows_ascending(*a));
  for (std::size_t i = 0; i < a->rows(); ++i) {
    double sum = 0.0;
    for (const auto& [j, value] : row_entries(*a, i)) sum += value * value;
    // The row of the empty document has no entries and a sum of 0, so the unit-norm check applies
    // only where the row pointers show something stored.
    if (a->indptr()[i + 1] > a->indptr()[i]) {
      EXPECT_NEAR(sum, 1.0, 1e-12) << i;
    }
  }
  // 'ΟΔΟΣ' lower-cases to 'οδος', so the second row holds one term twice.
  EXPECT_EQ(row_entries(*a, 2).size(), 2u);  // 'οδος' and the bigram 'οδος οδος'
}

// Sixteen columns keep the dense form small enough to compare cell by cell. The comparison is
// exact, so both forms must reach their values by equivalent arithmetic.
TEST(HashingVectorizer, DenseEqualsSparse) {
  const Docs docs{"aa bb aa", "", "cc"};
  const HashingVectorizer v = with({{"n_features", ParamValue::integer(16)}});
  auto sparse = v.transform(docs);
  auto dense = v.transform_dense(docs);
  ASSERT_TRUE(sparse.ok() && dense.ok());
  ASSERT_EQ(dense->rows(), 3u);
  ASSERT_EQ(dense->cols(), 16u);
  const auto expected = testing::dense_rows(*sparse);
  for (std::size_t i = 0; i < 3; ++i) {
    for (std::size_t j = 0; j < 16; ++j) EXPECT_EQ((*dense)(i, j), expected[i][j]) << i << "," << j;
  }
}

TEST(HashingVectorizer, DenseOutputIsBoundedBeforeAllocating) {
  // 10^4 documents at 2^20 columns would be an 80 GB matrix.
  const Docs docs(10000, "aa");
  // The size is refused with an error result, both on the vectorizer itself and on its prepared
  // form below.
  EXPECT_EQ(error_text(HashingVectorizer().transform_dense(docs)),
            "invalid input: 10000 x 1048576 result is too large to allocate");
  auto prepared = HashingVectorizer().prepare();
  ASSERT_TRUE(prepared.ok());
  EXPECT_EQ(error_text(prepared->transform_dense(docs)),
            "invalid input: 10000 x 1048576 result is too large to allocate");
  // The sparse form of the same corpus is small.
  auto sparse = prepared->transform(docs);
  ASSERT_TRUE(sparse.ok());
  // Each document holds one term and so stores one entry, however many columns there are.
  EXPECT_EQ(sparse->stored(), 10000u);
}

// The integer given for lowercase has the wrong type and leaves the default true in place; the
// unknown key is passed over without an error.
TEST(HashingVectorizer, WithParamsAndSlots) {
  const HashingVectorizer v = with({{"n_features", ParamValue::integer(8)},
                                    {"alternate_sign", ParamValue::boolean(false)},
                                    {"lowercase", ParamValue::integer(0)},
                                    {"n_features_typo", ParamValue::integer(3)}});
  EXPECT_EQ(v.params().n_features, 8);
  EXPECT_FALSE(v.params().alternate_sign);
  EXPECT_TRUE(v.params().lowercase);
  auto prepared = v.prepare();
  ASSERT_TRUE(prepared.ok());
  EXPECT_EQ(prepared->n_features(), 8u);
  EXPECT_EQ(prepared->norm(), Norm::L2);

  // The numeric data set only serves to reach the DataSet slots: fitting on it is invalid input,
  // while dyn_transform reports NotFitted.
  auto data = DataSet::dense(Matrix(1, 1));
  ASSERT_TRUE(data.ok());
  EXPECT_EQ(error_text(v.dyn_fit_transform(*data, std::nullopt)),
            "invalid input: HashingVectorizer requires text input — use "
            "TextFitTransform::text_fit_transform(&[String]) instead of DataSet");
  auto refused = v.dyn_transform(*data);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind(), MlError::Kind::NotFitted);
  EXPECT_EQ(refused.error().to_string(), "HashingVectorizer has not been fitted — call text_fit_transform first");
  const auto copy = v.clone_box();
  // cloned points into the object held by copy, so copy must outlive it.
  auto* cloned = dynamic_cast<HashingVectorizer*>(copy.get());
  ASSERT_NE(cloned, nullptr);
  EXPECT_EQ(cloned->params().n_features, 8);
}

}  // namespace
}  // namespace quorvel::ml::text
