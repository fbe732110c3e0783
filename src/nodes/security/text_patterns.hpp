// The masking and card-number expressions, compiled once per process. The
// expressions use Unicode \d (any decimal digit) and \b (a boundary between
// Unicode word and non-word characters), which ICU's regex engine gives. On
// text that is all ASCII both meanings equal the ASCII ones, so there the
// same expression runs on RE2, which is several times faster.
//
// Thread safety: a compiled pattern is read-only; each search makes its own
// matcher, so any number of threads may search at once.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel::nodes::security {

class TextPattern {
 public:
  // `expression` must be valid for both engines; it is a constant.
  explicit TextPattern(std::string_view expression);
  ~TextPattern();
  TextPattern(const TextPattern&) = delete;
  TextPattern& operator=(const TextPattern&) = delete;

  // The leftmost-first, non-overlapping matches in `text` (valid UTF-8), as
  // byte ranges [begin, end).
  std::vector<std::pair<std::size_t, std::size_t>> find_all(std::string_view text) const;
  bool search(std::string_view text) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

struct NamedPattern {
  std::string_view name;
  const TextPattern* pattern;
};

// The six masking patterns in their fixed order: credit_card, ssn, email,
// phone, ip_address, api_key.
const std::vector<NamedPattern>& masking_patterns();
// The card-number pattern of the compliance check.
const TextPattern& card_number_pattern();

// Whether every byte is below 0x80.
bool is_ascii(std::string_view text) noexcept;

}  // namespace quorvel::nodes::security
