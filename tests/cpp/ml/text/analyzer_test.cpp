/*
 * Checks how text becomes terms, from raw bytes to n-grams. Three parameterised tables cover the
 * terms of a document, the refused n-gram ranges and the replacement of ill-formed UTF-8; two
 * single tests cover a view cut inside a character and the order of terms up to trigrams.
 * Analyzer::create validates the settings and returns a Result, so the tests that analyze text
 * assert it is ok before using the analyzer.
 */
#include "ml/text/analyzer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text_test_support.hpp"

namespace quorvel::ml::text {
namespace {

using testing::error_text;
using Terms = std::vector<std::string>;

// One row of the table. The label becomes the test's name, so it must be unique and hold only
// letters, digits and underscores.
struct AnalyzeCase {
  const char* label;
  std::string document;
  AnalyzerSettings settings;
  Terms expected;
};

class AnalyzeTable : public ::testing::TestWithParam<AnalyzeCase> {};

TEST_P(AnalyzeTable, GivesTheTermsInOrder) {
  const AnalyzeCase& c = GetParam();
  auto analyzer = Analyzer::create(c.settings);
  ASSERT_TRUE(analyzer.ok()) << error_text(analyzer);
  EXPECT_EQ(analyzer->analyze(c.document), c.expected);
}

const AnalyzerSettings kDefaults{};
// The fields are min_n, max_n and lowercase, so this yields single words as well as pairs.
const AnalyzerSettings kBigrams{1, 2, true};
const AnalyzerSettings kKeepCase{1, 1, false};

// Terms come out by length first and by position within a length: "aa bb cc" with lengths 2 to 3
// gives both pairs, then the triple. The case with max_n at 1000000000000 needs the loop over
// lengths to end at the token count, here 2. The two-character minimum counts code points after
// lower-casing, not bytes. Some literals are split, as in "ab\xff" "cd", because c is a hex digit
// and would otherwise join the escape; the NUL case passes its length 5 because a plain C string
// would end at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Documents, AnalyzeTable,
    ::testing::Values(
        AnalyzeCase{"defaults", "The cat sat", kDefaults, {"the", "cat", "sat"}},
        AnalyzeCase{"unigrams_then_bigrams", "The cat sat", kBigrams, {"the", "cat", "sat", "the cat", "cat sat"}},
        AnalyzeCase{"bigrams_and_trigrams_only", "aa bb cc", {2, 3, true}, {"aa bb", "bb cc", "aa bb cc"}},
        AnalyzeCase{"fewer_tokens_than_min_n", "aa bb", {3, 4, true}, {}},
        AnalyzeCase{"n_past_the_token_count_stops", "aa bb", {1, 1000000000000, true}, {"aa", "bb", "aa bb"}},
        AnalyzeCase{"one_character_words_dropped", "A b cd", kDefaults, {"cd"}},
        AnalyzeCase{"punctuation_only", "!?... -- ,;", kDefaults, {}},
        AnalyzeCase{"empty_document", "", kDefaults, {}},
        AnalyzeCase{"keeps_case_when_told", "The the THE", kKeepCase, {"The", "the", "THE"}},
        AnalyzeCase{"digits_and_underscore_are_word", "x_1 42 a-b", kDefaults, {"x_1", "42"}},
        AnalyzeCase{"duplicates_stay", "aa aa", kDefaults, {"aa", "aa"}},
        // Final sigma: at the end of a word only.
        AnalyzeCase{"final_sigma", "ΟΔΟΣ", kDefaults, {"οδο\u03c2"}},
        AnalyzeCase{"sigma_inside_a_word", "ΣΑΣ ΣΑ", kDefaults, {"\u03c3α\u03c2", "\u03c3α"}},
        // NFD: the combining acute belongs to the word.
        AnalyzeCase{"combining_mark_in_word", "cafe\u0301 noir", kDefaults, {"cafe\u0301", "noir"}},
        AnalyzeCase{"marks_alone_make_a_token", "\u0301\u0301", kDefaults, {"\u0301\u0301"}},
        // 'İ' lower-cases to i + U+0307, two word code points: a token.
        AnalyzeCase{"dotted_capital_i_expands", "İ", kDefaults, {"i\u0307"}},
        AnalyzeCase{"dotted_capital_i_alone_without_lowercase", "İ", kKeepCase, {}},
        AnalyzeCase{"sharp_s_upper_stays_one_code_point", "ẞ", kDefaults, {}},
        AnalyzeCase{"join_control_joins", "a\u200db", kDefaults, {"a\u200db"}},
        AnalyzeCase{"no_break_space_separates", "aa\u00a0bb", kDefaults, {"aa", "bb"}},
        AnalyzeCase{"ideographic_space_separates", "日本\u3000語学", kDefaults, {"日本", "語学"}},
        AnalyzeCase{"arabic_indic_digits", "\u0661\u0662", kDefaults, {"\u0661\u0662"}},
        AnalyzeCase{"astral_letters", "\U0001D400\U0001D401 \U0001F600\U0001F600", kDefaults,
                    {"\U0001D400\U0001D401"}},
        AnalyzeCase{"deseret_capitals_lower_case", "\U00010400\U00010401", kDefaults, {"\U00010428\U00010429"}},
        // Invalid UTF-8 reads as U+FFFD, which is no word character.
        AnalyzeCase{"invalid_byte_splits", "ab\xff" "cd", kDefaults, {"ab", "cd"}},
        AnalyzeCase{"truncated_sequence_at_end", "ab\xc3", kDefaults, {"ab"}},
        AnalyzeCase{"truncated_sequence_inside", "ab\xe2\x82" "cd", kDefaults, {"ab", "cd"}},
        AnalyzeCase{"encoded_surrogate", "ab\xed\xa0\x80" "cd", kDefaults, {"ab", "cd"}},
        AnalyzeCase{"overlong_slash", "ab\xc0\xaf" "cd", kDefaults, {"ab", "cd"}},
        AnalyzeCase{"invalid_without_lowercase", "AB\xf5" "CD", kKeepCase, {"AB", "CD"}},
        AnalyzeCase{"nul_separates", std::string("aa\0bb", 5), kDefaults, {"aa", "bb"}}),
    [](const ::testing::TestParamInfo<AnalyzeCase>& info) { return std::string(info.param.label); });

struct RangeCase {
  std::int64_t min_n;
  std::int64_t max_n;
  const char* expected;
};

class NgramRangeRefusals : public ::testing::TestWithParam<RangeCase> {};

// Analyzer::create and check_ngram_range must refuse with the same text. The pair 0 and -5 breaks
// both rules and must name min_n, so that check runs first; a negative max_n has no message of its
// own and falls under min_n <= max_n.
TEST_P(NgramRangeRefusals, NameTheRange) {
  const RangeCase& c = GetParam();
  EXPECT_EQ(error_text(Analyzer::create({c.min_n, c.max_n, true})), c.expected);
  EXPECT_EQ(error_text(check_ngram_range(c.min_n, c.max_n)), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, NgramRangeRefusals,
    ::testing::Values(RangeCase{0, 1, "invalid parameter `ngram_range`: min_n must be >= 1, got 0"},
                      RangeCase{-1, 1, "invalid parameter `ngram_range`: min_n must be >= 1, got -1"},
                      RangeCase{0, -5, "invalid parameter `ngram_range`: min_n must be >= 1, got 0"},
                      RangeCase{3, 2, "invalid parameter `ngram_range`: min_n (3) must be <= max_n (2)"},
                      RangeCase{1, -1, "invalid parameter `ngram_range`: min_n (1) must be <= max_n (-1)"}));

struct DecodeCase {
  std::string bytes;
  std::string expected;
};

class LossyDecoding : public ::testing::TestWithParam<DecodeCase> {};

// One U+FFFD per maximal ill-formed subpart, as ICU and browsers decode.
TEST_P(LossyDecoding, ReplacesEachMaximalSubpart) {
  EXPECT_EQ(decode_utf8_lossy(GetParam().bytes), GetParam().expected);
}

// U+FFFD, the replacement character, as its three UTF-8 bytes.
const std::string R = "\xEF\xBF\xBD";

// How many replacements appear depends on how far the bytes form a valid prefix. E2 82 could still
// begin a character, so the pair gives one. After E0 the next byte must be at least A0, so E0 80
// 80 breaks at once and gives three; ED A0 80 and F4 90 80 80 break after their first byte too. In
// C3 C3 A9 the second C3 ends the first sequence but must be read again as the start of a new one,
// or the valid character would be lost.
INSTANTIATE_TEST_SUITE_P(
    Bytes, LossyDecoding,
    ::testing::Values(DecodeCase{"plain", "plain"}, DecodeCase{"\xc3\xa9", "\xc3\xa9"},
                      DecodeCase{"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"}, DecodeCase{"\x80", R},
                      DecodeCase{"\xe2\x82", R}, DecodeCase{"\xe2\x82x", R + "x"},
                      DecodeCase{"\xf0\x9f\x98", R}, DecodeCase{"\xc0\xaf", R + R},
                      DecodeCase{"\xe0\x80\x80", R + R + R}, DecodeCase{"\xed\xa0\x80", R + R + R},
                      DecodeCase{"\xf4\x90\x80\x80", R + R + R + R}, DecodeCase{"\xf5x", R + "x"},
                      DecodeCase{"\xff\xfe", R + R}, DecodeCase{"\xc3\xc3\xa9", R + "\xc3\xa9"}));

TEST(Analyzer, ReadsNothingPastTheDocument) {
  // The view ends inside a two-byte sequence whose second byte follows in
  // memory: the decoder must stop at the view's end.
  const std::string buffer = "ab \xc3\xa9t\xc3\xa9";
  // The buffer has 8 bytes and the view 7, so its last byte is a lone C3.
  const std::string_view cut(buffer.data(), buffer.size() - 1);
  auto analyzer = Analyzer::create({});
  ASSERT_TRUE(analyzer.ok());
  // The lone C3 decodes to U+FFFD and ends the word after t. Reading one byte further would add a
  // second accented letter to the term.
  EXPECT_EQ(analyzer->analyze(cut), (Terms{"ab", "\xc3\xa9t"}));
}

TEST(Analyzer, TermsOfEachLengthInDocumentOrder) {
  auto analyzer = Analyzer::create({1, 3, true});
  ASSERT_TRUE(analyzer.ok());
  // Four tokens give 4 + 3 + 2 = 9 terms.
  const Terms terms = analyzer->analyze("one two three four");
  EXPECT_EQ(terms, (Terms{"one", "two", "three", "four", "one two", "two three", "three four", "one two three",
                          "two three four"}));
}

}  // namespace
}  // namespace quorvel::ml::text
