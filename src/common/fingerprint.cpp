/*
 * Turns values into text meant for log lines. Hashing gives a short digest for matching entries,
 * and the wrapper class writes its text unchanged when a scan of its characters finds nothing
 * objectionable, or else the byte length and the digest. The string and stream forms both go
 * through append_to, so they share that one decision.
 */
#include "common/fingerprint.hpp"

#include <blake2.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <ostream>

#include "common/hash.hpp"

namespace quorvel::common::log_safety {
namespace {

// Also the length given to the hash, so a new value here changes the digests themselves and not
// just their width. At 32 bits, different texts can share a fingerprint: equality suggests a match
// but does not prove one.
constexpr std::size_t kDigestBytes = 4;
constexpr std::size_t kMaxSafeBytes = 256;

bool unsafe_code_point(std::uint32_t cp) noexcept {
  return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F) || (cp >= 0x202A && cp <= 0x202E) ||
         (cp >= 0x2066 && cp <= 0x2069) || cp == 0x2028 || cp == 0x2029;
}

// Decodes one UTF-8 character at `i`; false on a malformed sequence.
bool next_code_point(std::string_view s, std::size_t& i, std::uint32_t& cp) noexcept {
  const auto c = static_cast<unsigned char>(s[i]);
  std::size_t len;
  if (c < 0x80) {
    cp = c;
    ++i;
    return true;
  }
  if ((c & 0xE0) == 0xC0) {
    len = 2;
    cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3;
    cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4;
    cp = c & 0x07;
  } else {
    return false;
  }
  // Needs i < s.size(), which the loop in is_safe ensures; otherwise the subtraction would wrap.
  if (s.size() - i < len) return false;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return false;
    // Each continuation byte adds six bits: C3 A9 starts at 3 and gives 3 * 64 + 41 = 233, U+00E9.
    cp = (cp << 6) | (b & 0x3F);
  }
  i += len;
  return true;
}

}  // namespace

std::string fingerprint(std::string_view bytes) {
  if (bytes.empty()) return "00000000";
  std::array<std::uint8_t, kDigestBytes> digest{};
  // The digest length is part of BLAKE2b's parameter block, so this is not a
  // prefix of the 64-byte digest.
  if (blake2b(digest.data(), bytes.data(), nullptr, digest.size(), bytes.size(), 0) != 0) {
    std::fputs("buf is exactly 4 bytes, matching the configured output length\n", stderr);
    std::abort();
  }
  std::string out(2 * kDigestBytes, '0');
  hex_encode_to(out.data(), digest);
  return out;
}

bool LogSafe::is_safe() const noexcept {
  if (text_.size() > kMaxSafeBytes) return false;
  std::size_t i = 0;
  while (i < text_.size()) {
    std::uint32_t cp = 0;
    // Text that is not UTF-8 is not shown either.
    if (!next_code_point(text_, i, cp)) return false;
    if (unsafe_code_point(cp)) return false;
  }
  return true;
}

void LogSafe::append_to(std::string& out) const {
  if (is_safe()) {
    out.append(text_);
    return;
  }
  out.append("<unsafe:len=");
  out.append(std::to_string(text_.size()));
  out.append("+fp=");
  out.append(fingerprint(text_));
  out.push_back('>');
}

std::string LogSafe::str() const {
  std::string out;
  append_to(out);
  return out;
}

std::ostream& operator<<(std::ostream& os, const LogSafe& value) { return os << value.str(); }

}  // namespace quorvel::common::log_safety
