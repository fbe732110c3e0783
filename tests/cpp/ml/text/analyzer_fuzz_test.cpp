// Fuzz target for the analyzer: its terms are held against a reference
// built from other ICU parts (UnicodeString's UTF-8 decoding and root
// lower-casing, and ICU's regular expression \w{2,}, whose \w is the
// Unicode word class). In the test suite it runs a fixed corpus and a few
// thousand seeded random inputs of mixed ASCII, multi-byte text, long runs
// of combining marks and ill-formed UTF-8; for long runs build it with
// libFuzzer, e.g.
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -DQUORVEL_ML_TEXT_LIBFUZZER -Isrc
//     tests/cpp/ml/text/analyzer_fuzz_test.cpp src/ml/text/analyzer.cpp -licuuc -licui18n
// (the first input byte picks the settings).
#include <unicode/locid.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "ml/text/analyzer.hpp"

#ifndef QUORVEL_ML_TEXT_LIBFUZZER
#include <gtest/gtest.h>
#endif

namespace {

using quorvel::ml::text::Analyzer;
using quorvel::ml::text::AnalyzerSettings;

// The reference tokens: maximal runs of two or more \w code points.
std::vector<std::string> reference_tokens(std::string_view document, bool lowercase) {
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(document.data(),
                                                                          static_cast<int32_t>(document.size())));
  if (lowercase) text.toLower(icu::Locale::getRoot());
  UErrorCode status = U_ZERO_ERROR;
  static const auto* pattern = [] {
    UErrorCode s = U_ZERO_ERROR;
    UParseError pe;
    return icu::RegexPattern::compile(icu::UnicodeString::fromUTF8("\\w{2,}"), pe, s);
  }();
  std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(text, status));
  std::vector<std::string> out;
  while (U_SUCCESS(status) && matcher->find(status)) {
    std::string token;
    matcher->group(status).toUTF8String(token);
    out.push_back(std::move(token));
  }
  return out;
}

std::vector<std::string> reference_terms(std::string_view document, const AnalyzerSettings& s) {
  const auto tokens = reference_tokens(document, s.lowercase);
  std::vector<std::string> out;
  for (std::size_t n = static_cast<std::size_t>(s.min_n); n <= static_cast<std::size_t>(s.max_n) && n <= tokens.size();
       ++n) {
    for (std::size_t first = 0; first + n <= tokens.size(); ++first) {
      std::string gram;
      for (std::size_t k = first; k < first + n; ++k) gram += (k == first ? "" : " ") + tokens[k];
      out.push_back(std::move(gram));
    }
  }
  return out;
}

// Empty when the analyzer agrees with the reference, else what differs.
std::string check_document(std::string_view document, const AnalyzerSettings& settings) {
  auto analyzer = Analyzer::create(settings);
  if (!analyzer.ok()) return "settings refused";
  const auto ours = analyzer->analyze(document);
  const auto expected = reference_terms(document, settings);
  if (ours != expected) {
    return "terms differ: " + std::to_string(ours.size()) + " against " + std::to_string(expected.size());
  }
  if (analyzer->analyze(document) != ours) return "not deterministic";
  return {};
}

AnalyzerSettings settings_of(unsigned pick) {
  return AnalyzerSettings{1 + static_cast<std::int64_t>(pick % 2), 1 + static_cast<std::int64_t>(pick % 2) +
                                                                      static_cast<std::int64_t>((pick >> 1) % 2),
                          (pick >> 2) % 2 == 0};
}

// Pieces the random documents are made of.
const std::vector<std::string>& pieces() {
  static const std::vector<std::string> p{
      "a", "Ab", "ZZ", "_", "9", " ", "  ", "\t", "\n", ".", ",", "-", "'", "\u00e9", "E\u0301", "\u0301",
      "\u0301\u0301\u0301\u0301\u0301\u0301\u0301\u0301", "\u20dd", "\u0903", "\u03a3", "\u039f\u0394", "\u03c3",
      "\u0130", "\u1e9e", "\u00df", "\u01c5", "\u200d", "\u200c", "\u00a0", "\u3000", "\u65e5\u672c", "\u0661",
      "\u0bf0", "\u2160", "\u203f", "\uff3f", "\U0001d400", "\U00010400", "\U0001f600", "\ufffd", "\ufeff",
      "\xc3", "\xe2\x82", "\xf0\x9f\x98", "\x80", "\xbf", "\xc0\xaf", "\xed\xa0\x80", "\xed\xbf\xbf",
      "\xf4\x90\x80\x80", "\xf5", "\xff", std::string("\0", 1), "\x7f"};
  return p;
}

std::string random_document(std::mt19937_64& gen) {
  std::string doc;
  const std::size_t n = gen() % 40;
  for (std::size_t i = 0; i < n; ++i) {
    if (gen() % 8 == 0) {
      doc.push_back(static_cast<char>(gen() & 0xFF));  // any byte at all
    } else {
      doc += pieces()[gen() % pieces().size()];
    }
  }
  return doc;
}

}  // namespace

#ifdef QUORVEL_ML_TEXT_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view document(reinterpret_cast<const char*>(data + 1), size - 1);
  if (!check_document(document, settings_of(data[0])).empty()) __builtin_trap();
  return 0;
}
#else

TEST(AnalyzerFuzz, FixedCorpus) {
  const std::vector<std::string> corpus{
      "", "a", "ab", "The cat sat", "ΟΔΟΣ ΟΔΟΣ. ΣΑΣ", "cafe\u0301 noir", "\u0130\u0130 \u0130", "a\u200db a\u200c",
      std::string(5000, 'x'), std::string(3000, '\xcc') , "\u0301" + std::string(600, ' ') + "\u0301\u0301",
      "ab\xff\xfe\xfd" "cd", "\xf0\x9f\x98", "x\xed\xa0\x80y", "\xe2\x82\xac\xe2\x82"};
  for (const auto& doc : corpus) {
    for (unsigned pick = 0; pick < 8; ++pick) EXPECT_EQ(check_document(doc, settings_of(pick)), "") << doc;
  }
}

TEST(AnalyzerFuzz, LongRunsOfMarks) {
  std::string marks;
  for (int i = 0; i < 20000; ++i) marks += "\u0301";
  for (unsigned pick = 0; pick < 8; ++pick) {
    EXPECT_EQ(check_document(marks, settings_of(pick)), "");
    EXPECT_EQ(check_document("a" + marks + " b" + marks + "\xcc", settings_of(pick)), "");
  }
}

TEST(AnalyzerFuzz, RandomDocuments) {
  std::mt19937_64 gen(20261219);
  for (int i = 0; i < 4000; ++i) {
    const std::string doc = random_document(gen);
    const unsigned pick = static_cast<unsigned>(gen() % 8);
    const std::string finding = check_document(doc, settings_of(pick));
    ASSERT_EQ(finding, "") << "input " << i << " settings " << pick;
  }
}

#endif
