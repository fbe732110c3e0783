/*
 * Cuts, checks and repairs text at the byte level so that what the nodes pass on is whole UTF-8
 * characters. The cut assumes its input is already well formed and only looks for a character
 * start, while the lossy decode accepts any bytes and validates as it copies. Environment text is
 * rejected rather than repaired when it is ill-formed.
 */
#include "nodes/support/text_support.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "common/float_text.hpp"

namespace quorvel::nodes {

namespace {

// The length of the well-formed UTF-8 sequence at `i`, or 0.
std::size_t sequence_length(std::string_view s, std::size_t i) noexcept {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b = byte(i);
  if (b < 0x80) return 1;
  std::size_t n = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;  // no surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < n; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  }
  return n;
}

}  // namespace

// The byte at `end` is the first one left out, and it exists because the text is longer than the
// limit. For the bytes 61 C3 A9 and a limit of 2, A9 is a continuation byte, so the cut moves back
// to 1 and only 61 is kept.
std::string_view cut_at_char_boundary(std::string_view text, std::size_t max_bytes) noexcept {
  if (text.size() <= max_bytes) return text;
  std::size_t end = max_bytes;
  // Step back over continuation bytes to the start of the character that
  // straddles the cut.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::optional<std::string> env_text(const char* name) {
  const char* raw = std::getenv(name);
  if (raw == nullptr) return std::nullopt;
  std::string_view value(raw);
  // Ill-formed text gives the same empty result as an unset variable, while a variable set to
  // nothing gives an empty string, so callers that need content must test for it.
  if (!is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

Result<void, core::NodeError> check_case_mapping_size(std::size_t bytes) {
  if (bytes > kMaxCaseMappingBytes) {
    return Err(core::NodeError::resource_limit("text size for case mapping",
                                               std::to_string(kMaxCaseMappingBytes) + " bytes"));
  }
  return {};
}

std::string decode_utf8_lossy(std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  // Only a starting size: a stray byte grows from one byte to the three of the replacement
  // character.
  out.reserve(bytes.size());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x80) {
      // Runs of ASCII go over in one piece.
      std::size_t j = i + 1;
      while (j < n && static_cast<unsigned char>(bytes[j]) < 0x80) ++j;
      out.append(bytes.substr(i, j - i));
      i = j;
      continue;
    }
    std::size_t length = 0;
    // These bounds apply to the second byte alone; narrowing them after E0, ED, F0 and F4 shuts
    // out overlong forms, surrogates and code points above U+10FFFF.
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      length = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      length = 3;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      length = 4;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    }
    // No sequence can start with this byte (80 to C1, or F5 to FF), so it is replaced alone.
    if (length == 0) {
      out.append(kReplacement);
      ++i;
      continue;
    }
    // The longest well-formed prefix decides how much one replacement
    // character stands for.
    std::size_t good = 1;
    // For E2 82 41 the loop stops at 41 with good = 2: one replacement covers E2 82, and 41 is
    // then read afresh as a letter. For E0 80 it stops at once, so each of the two bytes gets its
    // own replacement.
    while (good < length && i + good < n) {
      const auto c = static_cast<unsigned char>(bytes[i + good]);
      const unsigned char min = good == 1 ? lo : 0x80;
      const unsigned char max = good == 1 ? hi : 0xBF;
      if (c < min || c > max) break;
      ++good;
    }
    if (good == length) {
      out.append(bytes.substr(i, length));
    } else {
      out.append(kReplacement);
    }
    i += good;
  }
  return out;
}

}  // namespace quorvel::nodes
