// The masking and card-number expressions, compiled once per process. The
// expressions use Unicode \d (any decimal digit) and \b (a boundary between
// Unicode word and non-word characters), which ICU's regex engine gives. On
// text that is all ASCII both meanings equal the ASCII ones, so there the
// same expression runs on RE2, which is several times faster.
//
// ICU's engine backtracks: an expression whose failing tries cost time in
// proportion to the text ahead (the e-mail pattern on a long run of
// local-part characters not followed by an address) takes quadratic time
// on text that is not all ASCII. Such a pattern is given a scanner of its
// own that finds the same matches in linear time, used instead of ICU.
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

using Matches = std::vector<std::pair<std::size_t, std::size_t>>;

// Finds the matches of one expression exactly as ICU would, in linear time.
using UnicodeScanner = Matches (*)(std::string_view text);

class TextPattern {
 public:
  // `expression` must be valid for both engines; it is a constant. With a
  // scanner, text that is not all ASCII goes to it instead of ICU.
  explicit TextPattern(std::string_view expression, UnicodeScanner scanner = nullptr);
  ~TextPattern();
  TextPattern(const TextPattern&) = delete;
  TextPattern& operator=(const TextPattern&) = delete;

  // The leftmost-first, non-overlapping matches in `text` (valid UTF-8), as
  // byte ranges [begin, end).
  Matches find_all(std::string_view text) const;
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

// The e-mail expression of the masking table.
inline constexpr std::string_view kEmailExpression = R"(\b([a-zA-Z0-9._%+-]+)@([a-zA-Z0-9.-]+\.[a-zA-Z]{2,})\b)";

// The matches of kEmailExpression in `text` (valid UTF-8) under ICU's
// meaning of \b (Unicode word characters, combining marks and format
// characters skipped), found in time linear in the text's length. `work`,
// when given, is set to the number of steps taken (each a look at one byte
// or one character), which is at most a small multiple of the length.
Matches find_email_addresses(std::string_view text, std::size_t* work = nullptr);

}  // namespace quorvel::nodes::security
