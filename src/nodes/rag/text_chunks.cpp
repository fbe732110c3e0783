/*
 * Cuts text into trimmed pieces, packs pieces into chunks and counts words. Fixed-size splitting
 * runs on the bytes when the text is ASCII and on decoded characters otherwise, with one window
 * routine serving both paths. Sentence and paragraph splitting work on the UTF-8 bytes directly,
 * and their pieces are what merge_segments joins up to a byte limit. Nothing is kept between
 * calls.
 */
#include "nodes/rag/text_chunks.hpp"

#include <utility>

#include "common/utf8.hpp"
#include "common/white_space.hpp"

namespace quorvel::nodes::rag {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Serves the decoded path, where trimming works on code points. It must agree with the white space
// helpers in common, or ASCII and other texts would be trimmed differently. U+200B, the zero width
// space, is not in the set.
bool is_white_space(char32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

void append_char(std::string& out, char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
  common::append_utf8(out, static_cast<std::uint32_t>(c));
}

// Collects the bits of all bytes and tests the top one once at the end; empty text counts as
// ASCII.
bool is_ascii(std::string_view text) noexcept {
  unsigned char acc = 0;
  for (char c : text) acc |= static_cast<unsigned char>(c);
  return acc < 0x80;
}

// `s` without white space at either end, looking only at the characters it
// drops and the two it keeps (the back is read from each character's lead
// byte), so trimming a window costs nothing like its length.
void push_trimmed(std::vector<std::string>& out, std::string_view piece) {
  std::string_view t = common::trim_white_space(piece);
  if (!t.empty()) out.emplace_back(t);
}

// The windows over a sequence of n units (bytes of ASCII text, or decoded
// characters), handing each window's [begin, end) to `emit`. Sizes are
// compared without forming start + chunk_size, which a huge size would
// overflow.
template <class Emit>
void for_each_window(std::size_t n, std::uint64_t chunk_size, std::uint64_t overlap, Emit emit) {
  if (n == 0) return;
  const std::uint64_t step = chunk_size - overlap;  // > 0: overlap < chunk_size
  std::size_t start = 0;
  for (;;) {
    // With n = 10, size 4 and overlap 1 the step is 3 and the windows are [0,4), [3,7) and [6,10).
    // The last has exactly 4 units left, so it reaches the end and no extra [9,10) follows.
    const std::size_t left = n - start;
    const bool reaches_end = chunk_size >= left;
    emit(start, reaches_end ? n : start + static_cast<std::size_t>(chunk_size));
    if (reaches_end || step >= left) return;
    start += static_cast<std::size_t>(step);
  }
}

}  // namespace

std::string string_from_chars(std::u32string_view chars) {
  std::string out;
  out.reserve(chars.size());
  for (char32_t c : chars) append_char(out, c);
  return out;
}

std::u32string decode_chars(std::string_view text) {
  std::u32string out;
  // Each round consumes at least one byte and adds one character, so the byte length is enough
  // room.
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char b = p[i];
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    }
    std::size_t len = 0;
    char32_t c = 0;
    // The smallest value that needs this length. It rejects overlong forms: E0 80 80 decodes to 0,
    // below 0x800.
    char32_t min = 0;
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2, c = b & 0x1F, min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3, c = b & 0x0F, min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4, c = b & 0x07, min = 0x10000;
    }
    // The length test comes first, so a sequence cut off by the end of the text is never read past
    // it.
    bool ok = len != 0 && i + len <= n;
    for (std::size_t k = 1; ok && k < len; ++k) {
      ok = (p[i + k] & 0xC0) == 0x80;
      c = (c << 6) | (p[i + k] & 0x3F);
    }
    if (ok && (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))) ok = false;
    // Only the lead byte is given up, and the next byte is tried afresh: E2 82 41 becomes U+FFFD,
    // U+FFFD, 'A'.
    if (!ok) {
      out.push_back(kReplacement);
      ++i;
      continue;
    }
    out.push_back(c);
    i += len;
  }
  return out;
}

std::vector<std::string> split_fixed_size(std::string_view text, std::uint64_t chunk_size, std::uint64_t overlap) {
  std::vector<std::string> out;
  // Guards the subtraction in for_each_window, where an overlap equal to the size would give a
  // step of 0 and a larger one would wrap.
  if (text.empty() || chunk_size == 0 || overlap >= chunk_size) return out;
  if (is_ascii(text)) {
    // One byte per character: the windows are byte ranges of the text.
    for_each_window(text.size(), chunk_size, overlap, [&](std::size_t begin, std::size_t end) {
      push_trimmed(out, text.substr(begin, end - begin));
    });
    return out;
  }
  const std::u32string chars = decode_chars(text);
  std::string window;
  for_each_window(chars.size(), chunk_size, overlap, [&](std::size_t begin, std::size_t end) {
    while (begin < end && is_white_space(chars[begin])) ++begin;
    while (end > begin && is_white_space(chars[end - 1])) --end;
    if (begin == end) return;
    window.clear();
    for (std::size_t k = begin; k < end; ++k) append_char(window, chars[k]);
    out.push_back(window);
  });
  return out;
}

// Every terminator cuts, whatever follows it: "3.14" gives "3." and "14". Scanning bytes is
// enough, since these ASCII values never occur inside a multi-byte UTF-8 character.
std::vector<std::string> split_sentences(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '.' || c == '!' || c == '?') {
      push_trimmed(out, text.substr(start, i + 1 - start));
      start = i + 1;
    }
  }
  push_trimmed(out, text.substr(start));
  return out;
}

std::vector<std::string> split_paragraphs(std::string_view text) {
  std::vector<std::string> out;
  if (text.empty()) return out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find("\n\n", start);
    if (at == std::string_view::npos) {
      push_trimmed(out, text.substr(start));
      return out;
    }
    push_trimmed(out, text.substr(start, at - start));
    // Searching resumes after the pair, so in "a\n\n\nb" the third newline begins the next piece
    // and is trimmed away.
    start = at + 2;
  }
}

// An empty `current` means that no chunk is open, which relies on segments being non-empty, as the
// splitters above deliver them. With a limit of 8, segments of 3 and 4 bytes join, since 3 + 1 + 4
// is 8.
std::vector<std::string> merge_segments(std::vector<std::string> segments, std::uint64_t limit) {
  std::vector<std::string> out;
  std::string current;
  for (std::string& segment : segments) {
    if (current.empty()) {
      current = std::move(segment);
    } else if (static_cast<std::uint64_t>(current.size()) + 1 + segment.size() <= limit) {
      current.push_back(' ');
      current += segment;
    } else {
      out.push_back(std::move(current));
      current = std::move(segment);
    }
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

std::int64_t word_count(std::string_view text) noexcept {
  std::int64_t words = 0;
  bool in_word = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t ws = common::white_space_at(text, i);
    if (ws > 0) {
      in_word = false;
      i += ws;
      continue;
    }
    if (!in_word) ++words;
    in_word = true;
    ++i;
  }
  return words;
}

}  // namespace quorvel::nodes::rag
