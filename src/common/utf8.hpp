// UTF-8 well-formedness, the one check every component uses, and the one
// encoder of a code point that the decoders (JSON escapes, XML character
// references, UTF-16 cells of spreadsheets) share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::common {

// True when `bytes` is well-formed UTF-8: no overlong forms, no surrogates,
// nothing above U+10FFFF, no cut sequence at the end. Pure, thread-safe.
bool is_valid_utf8(std::string_view bytes) noexcept;

// Where well-formed UTF-8 ends: the index after the last whole character,
// and the length of the bad sequence there (the bytes that began a
// well-formed one, at least 1), or 0 when the text ends inside a sequence.
struct Utf8Fault {
  std::size_t valid_up_to = 0;
  std::size_t length = 0;
};
std::optional<Utf8Fault> first_utf8_fault(std::string_view bytes) noexcept;
// "invalid utf-8 sequence of N bytes from index I", or "incomplete utf-8
// byte sequence from index I".
std::string describe_utf8_fault(const Utf8Fault& fault);
// `bytes` with each ill-formed sequence (as first_utf8_fault measures it,
// a cut sequence at the end as one) replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// Appends the one- to four-byte form of `cp`. The caller has checked it is
// a scalar value (no surrogate, nothing above U+10FFFF); others are written
// in the same pattern and make ill-formed text.
void append_utf8(std::string& out, std::uint32_t cp);

}  // namespace quorvel::common
