/*
 * Maps text to upper or lower case through one routine: pure ASCII is changed byte by byte, other
 * text goes through an ICU string and back to UTF-8.
 */
#include "common/case_mapping.hpp"

#include <cstdint>

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace quorvel::common {

namespace {

bool is_ascii(std::string_view text) noexcept {
  for (const char c : text) {
    // Where char is signed, bytes from 0x80 up are negative, so the comparison needs the cast.
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

std::string case_map(std::string_view text, bool upper) {
  if (is_ascii(text)) {
    std::string out(text);
    for (char& c : out) {
      if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // Naming the root locale keeps the process's default locale, such as Turkish with its dotted i,
  // from changing the result.
  if (upper) {
    u.toUpper(icu::Locale::getRoot());
  } else {
    u.toLower(icu::Locale::getRoot());
  }
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace

std::string unicode_upper(std::string_view text) { return case_map(text, true); }
std::string unicode_lower(std::string_view text) { return case_map(text, false); }

}  // namespace quorvel::common
