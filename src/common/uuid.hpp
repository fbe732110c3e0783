// Random version-4 UUIDs, and reading UUIDs from text.
//
// Ids are drawn from OpenSSL's CSPRNG (the kernel's getrandom where it
// fails) through a buffer per thread, so one cannot be guessed from others.
// Thread-safe: each thread spends its own buffer. Fork-safe: a child
// process refills every buffer before its first draw, so parent and child
// never hand out the same ids.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace quorvel::common {

// A fresh random version-4 UUID (RFC 4122 variant) in its 36-character
// hyphenated lowercase form, e.g. "3f2b8c1e-9a4d-4e7f-b2c6-1d0e5a7f9b3c".
std::string uuid_v4();
// The same id as its 16 bytes in the standard order (version nibble in byte
// 6, variant bits at the top of byte 8), for holders that keep bytes.
std::array<std::uint8_t, 16> uuid_v4_bytes();
// The 36-character hyphenated lowercase text of the UUID `bytes`, written
// at `out`.
void write_uuid_text(std::span<const std::uint8_t, 16> bytes, char* out) noexcept;

// Reads a UUID in one of its usual text forms: 32 hexadecimal digits; the
// hyphenated 8-4-4-4-12 form; that form in braces; that form after
// "urn:uuid:". Digits may be of either case. Gives the 36-character
// lowercase hyphenated form, or the first fault found, as one of
//   "invalid character: found `x` at 3"   (positions count characters from 1)
//   "invalid group count: expected 5, found 4"
//   "invalid group length in group 2: expected 4, found 3"   (groups count from 1)
//   "invalid length: found 31"             (digits only, no form that long)
//   "failed to parse a UUID"               (anything else)
Result<std::string, std::string> parse_uuid(std::string_view text);

}  // namespace quorvel::common
