// Unicode character classes shared by the checks of identifiers and texts
// (ICU properties). Pure and thread-safe.
#pragma once

namespace quorvel::common {

// A letter or digit in the Unicode sense: the Alphabetic property, or a
// numeric general category (decimal digits, letter numbers, other numbers).
bool is_unicode_alphanumeric(char32_t c) noexcept;

}  // namespace quorvel::common
