// Small ASCII character helpers shared by the text decoders: pure, constexpr
// and locale-free (the C library's isxdigit and friends follow the locale).
#pragma once

namespace quorvel::common {

// The value 0-15 of an ASCII hexadecimal digit (either letter case), or -1
// for any other byte, non-ASCII bytes included.
constexpr int hex_digit(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace quorvel::common
