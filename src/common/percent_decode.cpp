/*
 * Decodes in one pass from left to right and never rereads its output, so "%2541" becomes "%41",
 * not "A".
 */
#include "common/percent_decode.hpp"

#include "common/ascii.hpp"

namespace quorvel::common {

std::optional<std::string> percent_decode(std::string_view text, PercentDecoding how) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+' && how.plus_is_space) {
      out.push_back(' ');
      continue;
    }
    if (c == '%') {
      // Both digits must lie inside the text: a final "%4" gives -1 without reading past the end.
      const int hi = i + 2 < text.size() ? hex_digit(text[i + 1]) : -1;
      const int lo = hi >= 0 ? hex_digit(text[i + 2]) : -1;
      if (lo >= 0) {
        // "%2F" gives 2 * 16 + 15 = 47, the byte '/'.
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
      if (how.refuse_broken_escape) return std::nullopt;
    }
    out.push_back(c);
  }
  return out;
}

}  // namespace quorvel::common
