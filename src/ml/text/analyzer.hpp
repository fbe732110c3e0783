// Analyzer: one document (UTF-8) to the ordered list of terms that the
// vectorisers count or hash.
//
//   1. Invalid UTF-8 is decoded with U+FFFD for each maximal ill-formed
//      subsequence; nothing is read past the document.
//   2. Lower-casing (when set): ICU's root full lower-case mapping, so
//      expansions apply ('İ' gives i + U+0307) and a capital sigma that ends
//      a word becomes final sigma U+03C2.
//   3. Tokens: every maximal run of two or more word code points, a word code
//      point being Alphabetic, a Mark, a Decimal_Number, a
//      Connector_Punctuation or a Join_Control (Unicode \w). So a combining
//      accent belongs to its word and one-character words are never tokens.
//   4. Word n-grams for n = min_n .. max_n (stopping once n passes the token
//      count): every run of n tokens left to right, joined by one space.
//
// An analyzer is immutable once made; `analyze` and `for_each_term` may run
// from any number of threads at once (each call brings its own scratch).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "ml/core/ml_error.hpp"

namespace quorvel::ml::text {

// The n-gram range and lower-casing, as the vectoriser configurations hold
// them (signed, since with_params keeps the Int given).
struct AnalyzerSettings {
  std::int64_t min_n = 1;
  std::int64_t max_n = 1;
  bool lowercase = true;
};

// The two n-gram checks, in order: min_n below 1 gives InvalidParameter
// ("ngram_range", "min_n must be >= 1, got {min_n}"), max_n below min_n
// ("ngram_range", "min_n ({min_n}) must be <= max_n ({max_n})").
Result<void, MlError> check_ngram_range(std::int64_t min_n, std::int64_t max_n);

// Reused across the documents of one call, so tokenising allocates only
// when a document is longer than any before it.
struct AnalyzerScratch {
  std::string text;  // the decoded, lower-cased document
  std::vector<std::pair<std::size_t, std::size_t>> tokens;  // (offset, length) into text
  std::string gram;  // the n-gram being joined
};

class Analyzer {
 public:
  // Checks the n-gram range (check_ngram_range) and gives the analyzer.
  static Result<Analyzer, MlError> create(const AnalyzerSettings& settings);

  // The terms of one document, as new strings; never fails.
  std::vector<std::string> analyze(std::string_view document) const;

  // Calls term(std::string_view) for every term in order; the view lives
  // until the next call of `term`.
  template <class Fn>
  void for_each_term(std::string_view document, AnalyzerScratch& scratch, Fn&& term) const;

  // The decoded, lower-cased text and its tokens, into scratch.
  void tokenize(std::string_view document, AnalyzerScratch& scratch) const;

  std::size_t min_n() const noexcept { return min_n_; }
  std::size_t max_n() const noexcept { return max_n_; }
  bool lowercase() const noexcept { return lowercase_; }

 private:
  Analyzer(std::size_t min_n, std::size_t max_n, bool lowercase)
      : min_n_(min_n), max_n_(max_n), lowercase_(lowercase) {}
  std::size_t min_n_;
  std::size_t max_n_;
  bool lowercase_;
};

// The document with every ill-formed UTF-8 subsequence replaced by U+FFFD
// (ICU's and the WHATWG decoder's maximal-subpart rule).
std::string decode_utf8_lossy(std::string_view bytes);

template <class Fn>
void Analyzer::for_each_term(std::string_view document, AnalyzerScratch& scratch, Fn&& term) const {
  tokenize(document, scratch);
  const auto& tokens = scratch.tokens;
  const std::string_view text = scratch.text;
  for (std::size_t n = min_n_; n <= max_n_ && n <= tokens.size(); ++n) {
    for (std::size_t first = 0; first + n <= tokens.size(); ++first) {
      if (n == 1) {
        term(text.substr(tokens[first].first, tokens[first].second));
        continue;
      }
      std::string& gram = scratch.gram;
      gram.clear();
      for (std::size_t k = first; k < first + n; ++k) {
        if (k != first) gram.push_back(' ');
        gram.append(text, tokens[k].first, tokens[k].second);
      }
      term(std::string_view(gram));
    }
  }
}

}  // namespace quorvel::ml::text
