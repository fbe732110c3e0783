// UTF-8 well-formedness, the one check every component uses, and the one
// encoder of a code point that the decoders (JSON escapes, XML character
// references, UTF-16 cells of spreadsheets) share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvel::common {

// True when `bytes` is well-formed UTF-8: no overlong forms, no surrogates,
// nothing above U+10FFFF, no cut sequence at the end. Pure, thread-safe.
bool is_valid_utf8(std::string_view bytes) noexcept;

// The length of the longest well-formed prefix of `bytes`: where the first
// ill-formed sequence starts (bytes.size() when there is none).
std::size_t valid_utf8_prefix(std::string_view bytes) noexcept;

// Appends the one- to four-byte form of `cp`. The caller has checked it is
// a scalar value (no surrogate, nothing above U+10FFFF); others are written
// in the same pattern and make ill-formed text.
void append_utf8(std::string& out, std::uint32_t cp);

}  // namespace quorvel::common
