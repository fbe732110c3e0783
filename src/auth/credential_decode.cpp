/*
 * Decodes credentials taken from URLs and looks them up in a query string. The lookup splits the
 * raw query first and hands only the matching value to the decoder, so an encoded "&" or "="
 * cannot split a value. A decoding failure leaves the lookup as no value, without its reason.
 */
#include "auth/credential_decode.hpp"

#include "common/percent_decode.hpp"
#include "common/utf8.hpp"

namespace quorvel::auth {
namespace {

}  // namespace

std::string_view to_string(CredentialDecodeError error) noexcept {
  switch (error) {
    case CredentialDecodeError::InvalidUtf8:
      return "invalid UTF-8";
    case CredentialDecodeError::NulByte:
      return "NUL byte";
  }
  return "invalid credential";
}

Result<std::string, CredentialDecodeError> decode_credential(std::string_view text) {
  const std::string out = *common::percent_decode(text, {.plus_is_space = true});
  if (out.find('\0') != std::string::npos) return Err(CredentialDecodeError::NulByte);
  if (!common::is_valid_utf8(out)) return Err(CredentialDecodeError::InvalidUtf8);
  return out;
}

bool has_nul_or_encoded_nul(std::string_view text) noexcept {
  if (text.find('\0') != std::string_view::npos) return true;
  return text.find("%00") != std::string_view::npos;
}

std::optional<std::string> query_param_value(std::string_view uri, std::string_view name) {
  const std::size_t q = uri.find('?');
  if (q == std::string_view::npos || name.empty()) return std::nullopt;
  std::string_view query = uri.substr(q + 1);
  // A fragment is not part of the query.
  if (const std::size_t hash = query.find('#'); hash != std::string_view::npos) query = query.substr(0, hash);
  // For "a=1&key=x%26y" and the name "key", the piece "a=1" is passed over and "x%26y" decodes to
  // "x&y".
  while (true) {
    const std::size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    // Only the first "=" separates name from value, so "key=ab==" keeps its trailing "==".
    const std::size_t eq = piece.find('=');
    if (eq != std::string_view::npos && piece.substr(0, eq) == name) {
      auto decoded = decode_credential(piece.substr(eq + 1));
      if (!decoded) return std::nullopt;
      return std::move(decoded).value();
    }
    if (amp == std::string_view::npos) return std::nullopt;
    query = query.substr(amp + 1);
  }
}

}  // namespace quorvel::auth
