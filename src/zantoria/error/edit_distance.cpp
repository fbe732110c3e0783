/*
 * Counts the fewest single-character insertions, deletions and substitutions that turn one text
 * into the other. Both texts are first decoded to code points and then compared with a
 * dynamic-programming table kept as one row, so the time grows with the product of the two
 * lengths.
 */
#include "zantoria/error/edit_distance.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace quorvel::zantoria {

namespace {

// Code points of `s`; an invalid or cut sequence gives its first byte alone.
std::vector<std::uint32_t> code_points(std::string_view s) {
  std::vector<std::uint32_t> out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
    bool ok = len != 0 && i + len <= s.size();
    for (std::size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    if (!ok) {
      out.push_back(0x110000u + b0);  // outside Unicode: never equal to a decoded character
      ++i;
      continue;
    }
    std::uint32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    // The bytes C3 A9 show the arithmetic: the lead byte leaves 3, and (3 << 6) | 0x29 gives 233,
    // which is U+00E9.
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(cp);
    i += len;
  }
  return out;
}

}  // namespace

std::size_t edit_distance(std::string_view a, std::string_view b) {
  const auto x = code_points(a);
  const auto y = code_points(b);
  if (x.empty()) return y.size();
  if (y.empty()) return x.size();
  // One row of the table at a time.
  std::vector<std::size_t> row(y.size() + 1);
  for (std::size_t j = 0; j <= y.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= x.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= y.size(); ++j) {
      // row[j] still holds the previous row's value, which the next column needs as its diagonal,
      // so it is saved before being overwritten. For "ab" against "b" the row goes from 0 1 to 1 1
      // to 2 1, and the result is 1.
      const std::size_t above = row[j];
      const std::size_t substitute = diagonal + (x[i - 1] == y[j - 1] ? 0 : 1);
      row[j] = std::min({above + 1, row[j - 1] + 1, substitute});
      diagonal = above;
    }
  }
  return row[y.size()];
}

}  // namespace quorvel::zantoria
