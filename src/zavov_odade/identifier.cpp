/*
 * Decides whether a text may serve as an identifier, stopping at the first rule it breaks. The
 * specific checks run before the general character check, so the InvalidIdentifier message names
 * the precise cause.
 */
#include <unicode/utf8.h>

#include <climits>
#include <cstdint>
#include <string>

#include "common/char_class.hpp"
#include "zavov_odade/locking.hpp"

namespace quorvel::zavov_odade {
namespace {

Result<void, TrustDirectoryError> refuse(std::string text) {
  return Err(TrustDirectoryError(TrustDirectoryError::InvalidIdentifier{std::move(text)}));
}

bool allowed_characters(std::string_view id) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(id.data());
  // ICU walks texts with 32-bit offsets; nothing that long names a file.
  if (id.size() > static_cast<std::size_t>(INT32_MAX)) return false;
  const auto length = static_cast<std::int32_t>(id.size());
  for (std::int32_t i = 0; i < length;) {
    UChar32 c = 0;
    // Moves i past one whole character and yields a negative c for ill-formed UTF-8, which is
    // refused below.
    U8_NEXT(s, i, length, c);
    if (c == '-' || c == '_') continue;
    if (c < 0 || !common::is_unicode_alphanumeric(static_cast<char32_t>(c))) return false;
  }
  return true;
}

}  // namespace

Result<void, TrustDirectoryError> validate_identifier(std::string_view identifier, std::string_view expected_prefix) {
  const std::string quoted = "identifier '" + std::string(identifier) + "'";
  if (identifier.empty()) return refuse("identifier is empty");
  if (identifier.find('\0') != std::string_view::npos) return refuse("identifier contains null byte");
  // Two adjacent dots anywhere are enough, so "a..b" is refused here too.
  if (identifier.find("..") != std::string_view::npos) return refuse(quoted + " contains path traversal");
  if (identifier.find_first_of("/\\") != std::string_view::npos) return refuse(quoted + " contains path separator");
  // Only the message depends on this test, since the character check refuses every dot.
  if (identifier == ".") return refuse("identifier is '.'");
  // An empty prefix demands nothing; "hold-" alone satisfies the prefix "hold-", as nothing need
  // follow it.
  if (!expected_prefix.empty() && !identifier.starts_with(expected_prefix)) {
    return refuse(quoted + " does not start with expected prefix '" + std::string(expected_prefix) + "'");
  }
  if (!allowed_characters(identifier)) {
    return refuse(quoted + " contains invalid characters (allowed: alphanumeric, -, _)");
  }
  return {};
}

}  // namespace quorvel::zavov_odade
