/*
 * Finds the first ill-formed UTF-8 sequence in one forward pass, and builds validation, fault
 * texts and lossy repair on that scan. The lead byte fixes the sequence length and the range
 * allowed for the second byte; further bytes need only the continuation pattern. The encoder is
 * separate and keeps no state.
 */
#include "common/utf8.hpp"

#include <cstddef>

namespace quorvel::common {

std::optional<Utf8Fault> first_utf8_fault(std::string_view bytes) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      // Narrowing the second byte is enough to exclude these forms: E0 80 80 fails at its second
      // byte and gives length 1.
      if (c == 0xE0) lo = 0xA0;       // overlong
      if (c == 0xED) hi = 0x9F;       // surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;       // overlong
      if (c == 0xF4) hi = 0x8F;       // above U+10FFFF
    } else {
      // Continuation bytes without a lead, C0, C1 and F5 to FF cannot start a character.
      return Utf8Fault{i, 1};
    }
    // The bytes that begin a well-formed sequence count into the fault.
    for (std::size_t k = 1; k < len; ++k) {
      // Reached when the bytes so far fit: E2 82 at the end gives length 0, while E2 82 41 fails
      // at k = 2 and gives length 2.
      if (i + k >= n) return Utf8Fault{i, 0};
      const unsigned char b = p[i + k];
      const bool fits = k == 1 ? (b >= lo && b <= hi) : (b & 0xC0) == 0x80;
      if (!fits) return Utf8Fault{i, k};
    }
    i += len;
  }
  return std::nullopt;
}

bool is_valid_utf8(std::string_view bytes) noexcept { return !first_utf8_fault(bytes).has_value(); }

std::string describe_utf8_fault(const Utf8Fault& fault) {
  if (fault.length == 0) return "incomplete utf-8 byte sequence from index " + std::to_string(fault.valid_up_to);
  return "invalid utf-8 sequence of " + std::to_string(fault.length) + " bytes from index " +
         std::to_string(fault.valid_up_to);
}

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    // For example, 0x20AC splits into 2, 0x02 and 0x2C, giving E2 82 AC.
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string lossy_utf8(std::string_view bytes) {
  auto fault = first_utf8_fault(bytes);
  if (!fault) return std::string(bytes);
  std::string out;
  while (fault) {
    out.append(bytes.substr(0, fault->valid_up_to));
    out += "\xEF\xBF\xBD";
    // Each pass removes at least one byte, so the loop ends. For 61 E2 82 62 the fault is at 1
    // with length 2; three bytes go and 62 is scanned next.
    bytes.remove_prefix(fault->length == 0 ? bytes.size() : fault->valid_up_to + fault->length);
    fault = first_utf8_fault(bytes);
  }
  out.append(bytes);
  return out;
}

}  // namespace quorvel::common
