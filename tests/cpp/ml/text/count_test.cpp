/*
 * Checks the count vectorizer from parameters to count matrix. The tables run each corpus through
 * two routes, fit followed by transform and the single call text_fit_transform, and demand the
 * same vocabulary, counts and refusals from both; a randomised test repeats that comparison on
 * generated corpora. The other tests cover unseen terms, settings carried from fit into transform,
 * parameter updates that leave the receiver alone, and the DataSet entry points, which refuse
 * because this transformer works on text.
 */
#include "ml/text/count.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "text_test_support.hpp"

namespace quorvel::ml::text {
namespace {

using testing::dense_rows;
using testing::error_text;
using testing::rows_ascending;
using Docs = std::vector<std::string>;
using Names = std::vector<std::string>;
using Rows = std::vector<std::vector<double>>;

// Starts from the defaults and applies the given entries. with_params skips unknown names and
// wrong kinds without an error, so a misspelt key in a table row would quietly test the default
// instead.
CountVectorizer with(ParamMap params) { return CountVectorizer().with_params(params); }

// The vocabulary is listed in column order, and counts has one row per document and one column per
// vocabulary entry. The label becomes the test's name and must be unique.
struct FitCase {
  const char* label;
  ParamMap params;
  Docs documents;
  Names vocabulary;
  Rows counts;
};

class CountFitTable : public ::testing::TestWithParam<FitCase> {};

// fit then transform, and text_fit_transform (one analysis per document),
// must both give the vocabulary and the counts.
TEST_P(CountFitTable, VocabularyAndCounts) {
  const FitCase& c = GetParam();
  const CountVectorizer v = with(c.params);
  auto fitted = v.fit(c.documents);
  ASSERT_TRUE(fitted.ok()) << error_text(fitted);
  EXPECT_EQ(fitted->feature_names(), c.vocabulary);
  // The name list and the lookup must agree: the term at position j maps to column j. The size
  // check after the loop catches extra terms that these lookups would not touch.
  for (std::size_t j = 0; j < c.vocabulary.size(); ++j) EXPECT_EQ(fitted->vocabulary().at(c.vocabulary[j]), j);
  EXPECT_EQ(fitted->vocabulary().size(), c.vocabulary.size());
  auto counts = fitted->transform(c.documents);
  ASSERT_TRUE(counts.ok()) << error_text(counts);
  EXPECT_EQ(dense_rows(*counts), c.counts);
  // Comparing dense rows says nothing about the order in which a row's entries are stored, so that
  // is checked apart.
  EXPECT_TRUE(rows_ascending(*counts));

  auto both = v.text_fit_transform(c.documents);
  ASSERT_TRUE(both.ok()) << error_text(both);
  EXPECT_EQ(both->fitted.feature_names(), c.vocabulary);
  // Compares the matrices themselves rather than their dense forms.
  EXPECT_EQ(both->counts, *counts);
}

// Columns follow the byte order of the terms. A space (0x20) sorts before letters, so "aa bb"
// falls between "aa" and "bb"; Z (0x5A) comes before a, the underscore (0x5F) before b, and é,
// which starts with 0xC3, after all ASCII. In the bigram row the tokens aa, bb, aa, bb give each
// word twice, the pair "aa bb" twice and "bb aa" once, hence 2, 2, 2, 1. The max_features cap
// chooses by document count, but the terms kept are still counted by occurrence.
INSTANTIATE_TEST_SUITE_P(
    Corpora, CountFitTable,
    ::testing::Values(
        FitCase{"defaults", {}, {"bb aa", "aa cc"}, {"aa", "bb", "cc"}, {{1, 1, 0}, {1, 0, 1}}},
        FitCase{"repeats_count", {}, {"aa aa aa bb"}, {"aa", "bb"}, {{3, 1}}},
        FitCase{"binary_turns_3_into_1",
                {{"binary", ParamValue::boolean(true)}},
                {"aa aa aa bb"},
                {"aa", "bb"},
                {{1, 1}}},
        // 'aa' and 'bb' are in two documents each: byte order breaks the tie.
        FitCase{"max_features_tie_by_bytes",
                {{"max_features", ParamValue::integer(1)}},
                {"bb aa", "aa bb", "cc"},
                {"aa"},
                {{1}, {1}, {0}}},
        // Five occurrences in one document rank below two documents.
        FitCase{"max_features_ranks_by_documents",
                {{"max_features", ParamValue::integer(1)}},
                {"zz zz zz zz zz", "yy", "yy"},
                {"yy"},
                {{0}, {1}, {1}}},
        FitCase{"max_features_above_the_terms",
                {{"max_features", ParamValue::integer(10)}},
                {"bb aa"},
                {"aa", "bb"},
                {{1, 1}}},
        FitCase{"bytes_not_code_points_order",
                {{"lowercase", ParamValue::boolean(false)}},
                {"éa Za zb ab a_"},
                {"Za", "a_", "ab", "zb", "éa"},
                {{1, 1, 1, 1, 1}}},
        FitCase{"prefix_first", {}, {"abc ab"}, {"ab", "abc"}, {{1, 1}}},
        FitCase{"bigrams",
                {{"ngram_range_max", ParamValue::integer(2)}},
                {"aa bb aa bb"},
                {"aa", "aa bb", "bb", "bb aa"},
                {{2, 2, 2, 1}}},
        FitCase{"empty_document_gives_empty_row", {}, {"aa", ""}, {"aa"}, {{1}, {0}}}),
    [](const ::testing::TestParamInfo<FitCase>& info) { return std::string(info.param.label); });

struct RefusalCase {
  const char* label;
  ParamMap params;
  Docs documents;
  const char* expected;
};

class CountFitRefusals : public ::testing::TestWithParam<RefusalCase> {};

// Both routes must give the same text, so a caller can switch between them without handling new
// errors.
TEST_P(CountFitRefusals, FitAndFitTransformRefuseAlike) {
  const RefusalCase& c = GetParam();
  const CountVectorizer v = with(c.params);
  EXPECT_EQ(error_text(v.fit(c.documents)), c.expected);
  EXPECT_EQ(error_text(v.text_fit_transform(c.documents)), c.expected);
}

// One message serves each way of ending with no terms, including documents that had no tokens to
// filter.
const char* kEmptyVocabulary =
    "invalid input: after applying min_df/max_df/max_features, vocabulary is empty — all terms were filtered out";

// The order of checks is the n-gram range, then max_features, then the corpus, and the rows with
// two faults pin it. A max_features of 0 passes the parameter check and fails later, because a cap
// of zero leaves no vocabulary, whereas -1 is refused outright. The documents "a b c" and "d" hold
// only one-character words, which the analyzer drops.
INSTANTIATE_TEST_SUITE_P(
    Refusals, CountFitRefusals,
    ::testing::Values(
        RefusalCase{"empty_corpus", {}, {}, "invalid input: corpus must not be empty"},
        RefusalCase{"one_character_words", {}, {"a b c", "d"}, kEmptyVocabulary},
        RefusalCase{"only_empty_documents", {}, {"", "  "}, kEmptyVocabulary},
        RefusalCase{"max_features_zero", {{"max_features", ParamValue::integer(0)}}, {"aa"}, kEmptyVocabulary},
        RefusalCase{"max_features_negative",
                    {{"max_features", ParamValue::integer(-1)}},
                    {"aa"},
                    "invalid parameter `max_features`: must be >= 0, got -1"},
        RefusalCase{"min_n_zero",
                    {{"ngram_range_min", ParamValue::integer(0)}},
                    {"aa"},
                    "invalid parameter `ngram_range`: min_n must be >= 1, got 0"},
        RefusalCase{"min_n_negative",
                    {{"ngram_range_min", ParamValue::integer(-1)}},
                    {"aa"},
                    "invalid parameter `ngram_range`: min_n must be >= 1, got -1"},
        RefusalCase{"max_below_min",
                    {{"ngram_range_min", ParamValue::integer(3)}, {"ngram_range_max", ParamValue::integer(2)}},
                    {"aa"},
                    "invalid parameter `ngram_range`: min_n (3) must be <= max_n (2)"},
        // The parameter checks come before the corpus check.
        RefusalCase{"range_before_corpus",
                    {{"ngram_range_min", ParamValue::integer(0)}},
                    {},
                    "invalid parameter `ngram_range`: min_n must be >= 1, got 0"},
        RefusalCase{"range_before_max_features",
                    {{"ngram_range_min", ParamValue::integer(0)}, {"max_features", ParamValue::integer(-1)}},
                    {"aa"},
                    "invalid parameter `ngram_range`: min_n must be >= 1, got 0"},
        RefusalCase{"max_features_before_corpus",
                    {{"max_features", ParamValue::integer(-1)}},
                    {},
                    "invalid parameter `max_features`: must be >= 0, got -1"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.label); });

TEST(CountVectorizer, TransformIgnoresUnknownTermsAndRefusesAnEmptyList) {
  auto fitted = CountVectorizer().fit(Docs{"aa bb"});
  ASSERT_TRUE(fitted.ok());
  // The columns are aa and bb. The first document shares no term with them and still gets its row,
  // all zero; the second counts bb twice and drops zz.
  auto counts = fitted->transform(Docs{"cc dd", "bb bb zz"});
  ASSERT_TRUE(counts.ok());
  EXPECT_EQ(dense_rows(*counts), (Rows{{0, 0}, {0, 2}}));
  // Only the 2 is stored out of four cells.
  EXPECT_EQ(counts->stored(), 1u);  // no explicit zeros
  EXPECT_EQ(error_text(fitted->transform(Docs{})), "invalid input: corpus must not be empty");
}

// The fitted object must keep the case and n-gram settings. With case kept, "aa bb" matches only
// bb, while "Aa bb" matches the two words and the pair. Had transform lower-cased its input, the
// second row would have lost Aa and the pair.
TEST(CountVectorizer, TransformTokenisesAsFitDid) {
  auto fitted = with({{"lowercase", ParamValue::boolean(false)}, {"ngram_range_max", ParamValue::integer(2)}})
                    .fit(Docs{"Aa bb"});
  ASSERT_TRUE(fitted.ok());
  EXPECT_EQ(fitted->feature_names(), (Names{"Aa", "Aa bb", "bb"}));
  auto counts = fitted->transform(Docs{"aa bb", "Aa bb"});
  ASSERT_TRUE(counts.ok());
  EXPECT_EQ(dense_rows(*counts), (Rows{{0, 0, 1}, {1, 1, 1}}));
}

TEST(CountVectorizer, WithParamsTakesOnlyTheExpectedKinds) {
  // Both values differ from the defaults, so an update that reset them instead of leaving them
  // alone would show.
  const CountVectorizer base =
      with({{"max_features", ParamValue::integer(5)}, {"binary", ParamValue::boolean(true)}});
  EXPECT_EQ(base.params().max_features, 5);
  // Wrong kinds and unknown names leave everything as it was.
  const CountVectorizer same = base.with_params({{"max_features", ParamValue::real(2.0)},
                                                 {"binary", ParamValue::integer(0)},
                                                 {"lowercase", ParamValue::text("no")},
                                                 {"ngram_range_min", ParamValue::boolean(true)},
                                                 {"norm", ParamValue::text("l1")}});
  EXPECT_EQ(same.params().max_features, 5);
  EXPECT_TRUE(same.params().binary);
  EXPECT_TRUE(same.params().lowercase);
  EXPECT_EQ(same.params().ngram_range_min, 1);
  // None removes the cap; a negative Int is kept as given (fit refuses it).
  EXPECT_FALSE(base.with_params({{"max_features", ParamValue::none()}}).params().max_features.has_value());
  EXPECT_EQ(base.with_params({{"ngram_range_max", ParamValue::integer(-7)}}).params().ngram_range_max, -7);
  // The receiver is unchanged.
  EXPECT_EQ(base.params().max_features, 5);
}

TEST(CountVectorizer, DataSetSlotsRefuse) {
  auto data = DataSet::dense(Matrix(1, 1));
  ASSERT_TRUE(data.ok());
  const CountVectorizer v;
  // The generic interface passes a numeric DataSet, which holds no documents to tokenise, so the
  // call is refused with a pointer to the text method.
  EXPECT_EQ(error_text(v.dyn_fit_transform(*data, std::nullopt)),
            "invalid input: CountVectorizer requires text input — use "
            "TextFitTransform::text_fit_transform(&[String]) instead of DataSet");
  auto refused = v.dyn_transform(*data);
  // Asserted, not just expected, because the next lines read the error, which an ok result does
  // not have.
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind(), MlError::Kind::NotFitted);
  EXPECT_EQ(refused.error().to_string(), "CountVectorizer has not been fitted — call text_fit_transform first");
  // The clone comes back through a base pointer. The cast checks that it is still a
  // CountVectorizer, and the non-default binary flag shows that the parameters came along; cloned
  // only borrows the object that copy owns.
  const auto copy = with({{"binary", ParamValue::boolean(true)}}).clone_box();
  auto* cloned = dynamic_cast<CountVectorizer*>(copy.get());
  ASSERT_NE(cloned, nullptr);
  EXPECT_TRUE(cloned->params().binary);
}

// On random corpora of repeated, tied and n-gram terms, the one-pass
// fit-transform equals fit followed by transform, also under a cap.
TEST(CountVectorizer, OnePassEqualsFitThenTransform) {
  // A fixed seed lets a failing round, printed by its number, be reproduced.
  std::mt19937_64 gen(163);
  // Chosen to collide: Ab lower-cases to ab, so two spellings feed one term, and b is too short to
  // be a token, so its neighbours become adjacent in the n-grams.
  const std::vector<std::string> words{"aa", "ab", "b", "ba", "bb", "Ab", "éé", "a_b", "zz", "zz9"};
  for (int round = 0; round < 40; ++round) {
    // Between 1 and 12 documents, so the empty-corpus refusal cannot arise; a single document may
    // still have no words.
    Docs docs(1 + gen() % 12);
    for (auto& d : docs) {
      const std::size_t n = gen() % 15;
      for (std::size_t k = 0; k < n; ++k) d += words[gen() % words.size()] + (gen() % 4 == 0 ? ", " : " ");
    }
    ParamMap params{{"ngram_range_max", ParamValue::integer(1 + static_cast<std::int64_t>(gen() % 3))}};
    // About half the rounds get a cap from 0 to 7. A cap of 0 empties the vocabulary, so the
    // refusal branch below is exercised too.
    if (gen() % 2) params["max_features"] = ParamValue::integer(static_cast<std::int64_t>(gen() % 8));
    const CountVectorizer v = with(params);
    auto fitted = v.fit(docs);
    auto both = v.text_fit_transform(docs);
    // The two routes must succeed or fail together; this stops the test before a missing value is
    // read.
    ASSERT_EQ(fitted.ok(), both.ok()) << round;
    if (!fitted.ok()) {
      // The generated parameters are valid and the corpus is not empty, so an empty vocabulary is
      // the one refusal left.
      EXPECT_EQ(error_text(fitted), kEmptyVocabulary);
      continue;
    }
    EXPECT_EQ(both->fitted.feature_names(), fitted->feature_names());
    auto counts = fitted->transform(docs);
    ASSERT_TRUE(counts.ok());
    EXPECT_EQ(both->counts, *counts) << round;
    EXPECT_TRUE(rows_ascending(*counts));
  }
}

}  // namespace
}  // namespace quorvel::ml::text
