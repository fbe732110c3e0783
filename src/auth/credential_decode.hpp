// Decoding and inspecting credentials that arrive percent-encoded inside URLs
// (an API key in a query parameter, a password in a server URL).
//
// A zero byte would silently truncate a credential further down the line, so
// every value that holds one, literally or as "%00", is refused.
//
// All functions are pure and thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace quorvel::auth {

enum class CredentialDecodeError : std::uint8_t {
  InvalidUtf8,  // the decoded bytes are not valid UTF-8
  NulByte,      // the decoded bytes contain a zero byte
};

// "invalid UTF-8" / "NUL byte"
std::string_view to_string(CredentialDecodeError error) noexcept;

// Form-style percent-decoding of one value: "+" is a space, "%XY" with two
// hexadecimal digits is that byte, anything else (a "%" not followed by two
// hex digits included) is kept as is. Fails when the result holds a zero byte
// (NulByte, checked first) or is not valid UTF-8.
Result<std::string, CredentialDecodeError> decode_credential(std::string_view text);

// True when `text` holds a zero byte, or the three characters "%00".
bool has_nul_or_encoded_nul(std::string_view text) noexcept;

// The decoded value of the first query parameter of `uri` named exactly
// `name` (undecoded, case-sensitive). Pieces without "=" are skipped. When
// the first match fails to decode there is no value; later pieces of the same
// name are not tried.
std::optional<std::string> query_param_value(std::string_view uri, std::string_view name);

}  // namespace quorvel::auth
