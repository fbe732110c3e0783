/*
 * Recognises white space one UTF-8 character at a time and builds trimming and splitting on that
 * single test. white_space_at answers with a byte length, so its callers use one result both to
 * test and to step; 0 means text. The trimmed view and the split pieces point into the caller's
 * bytes, which must outlive them.
 */
#include "common/white_space.hpp"

#include <algorithm>
#include <cstdint>

namespace quorvel::common {

std::size_t white_space_at(std::string_view s, std::size_t i) noexcept {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 == 0x20 || (b0 >= 0x09 && b0 <= 0x0D)) return 1;
  // A lead byte cut off by the end of s skips its branch and ends as 0, so nothing is read past
  // the end.
  if (b0 == 0xC2 && i + 1 < s.size()) {
    const auto b1 = static_cast<unsigned char>(s[i + 1]);
    return (b1 == 0x85 || b1 == 0xA0) ? 2 : 0;
  }
  if ((b0 == 0xE1 || b0 == 0xE2 || b0 == 0xE3) && i + 2 < s.size()) {
    const auto b1 = static_cast<unsigned char>(s[i + 1]);
    const auto b2 = static_cast<unsigned char>(s[i + 2]);
    if ((b1 & 0xC0) != 0x80 || (b2 & 0xC0) != 0x80) return 0;
    // Joins the payload bits of the three bytes: E2 80 83 gives 0x2000 + 0 + 0x03 = 0x2003, inside
    // the 0x2000-0x200A range, so the answer is 3.
    const std::uint32_t cp = ((b0 & 0x0Fu) << 12) | ((b1 & 0x3Fu) << 6) | (b2 & 0x3Fu);
    const bool ws = cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 ||
                    cp == 0x202F || cp == 0x205F || cp == 0x3000;
    return ws ? 3 : 0;
  }
  return 0;
}

std::string_view trim_white_space(std::string_view s) noexcept {
  std::size_t begin = 0;
  while (begin < s.size()) {
    const std::size_t n = white_space_at(s, begin);
    if (n == 0) break;
    begin += n;
  }
  // From the back: a white-space character's first byte is ASCII, 0xC2 or
  // 0xE1-0xE3, never a continuation byte, so a match found here is one the
  // forward reading would also meet.
  std::size_t end = s.size();
  // The length checks keep a match from reaching back before begin. For input that is all white
  // space the first loop has moved begin to the end, so this one does not run and the result is
  // empty.
  while (end > begin) {
    if (white_space_at(s, end - 1) == 1) {
      end -= 1;
    } else if (end - begin >= 2 && white_space_at(s.substr(0, end), end - 2) == 2) {
      end -= 2;
    } else if (end - begin >= 3 && white_space_at(s.substr(0, end), end - 3) == 3) {
      end -= 3;
    } else {
      break;
    }
  }
  return s.substr(begin, end - begin);
}

std::vector<std::string_view> split_white_space(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    if (const std::size_t n = white_space_at(s, i)) {
      i += n;
      continue;
    }
    // Stepping by single bytes cannot end a piece inside a valid character, since a continuation
    // byte never starts a match.
    const std::size_t start = i;
    while (i < s.size() && white_space_at(s, i) == 0) ++i;
    out.push_back(s.substr(start, i - start));
  }
  return out;
}

}  // namespace quorvel::common
