/*
 * Classifies one code point by ICU property lookups, trying the Alphabetic property before the
 * number categories.
 */
#include "common/char_class.hpp"

#include <unicode/uchar.h>

namespace quorvel::common {

bool is_unicode_alphanumeric(char32_t c) noexcept {
  const auto cp = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
  return (U_GET_GC_MASK(cp) & (U_GC_ND_MASK | U_GC_NL_MASK | U_GC_NO_MASK)) != 0;
}

}  // namespace quorvel::common
