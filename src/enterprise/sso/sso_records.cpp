/*
 * Turns the sign-on records into log text and builds the short strings that login URLs need. Both
 * debug() methods walk their fields in a fixed order and append to one string through the append_
 * helpers, which decide whether a value is quoted, shown as absent or reduced to a fingerprint.
 * parse_protocol reads a protocol regardless of letter case, and protocol_name gives back a form
 * that it accepts. The other functions turn random bytes, a digest or arbitrary text into
 * characters that fit a URL. No state is kept between calls.
 */
#include "enterprise/sso/sso_records.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <array>
#include <cstdlib>

#include "common/fingerprint.hpp"
#include "common/hash.hpp"
#include "common/quote.hpp"

namespace quorvel::enterprise::sso {
namespace {

// Keeps absent and empty apart: no value gives None, while an empty string still gives Some( )
// around its quoted form.
void append_optional(std::string& out, const std::optional<std::string>& value) {
  if (!value) {
    out += "None";
    return;
  }
  out += "Some(";
  common::append_quoted(out, *value);
  out += ')';
}

// A secret shown only as its fingerprint.
void append_hidden(std::string& out, const std::optional<std::string>& value) {
  // Absence is shown openly, so a log tells a missing secret from one that is set without
  // revealing its text.
  if (!value) {
    out += "None";
    return;
  }
  out += "Some(fp=" + common::log_safety::fingerprint(*value) + ")";
}

// std::map iterates in key order, so equal maps print the same text whatever order they were
// filled in.
void append_map(std::string& out, const std::map<std::string, std::string>& map) {
  out += '{';
  bool first = true;
  for (const auto& [key, value] : map) {
    if (!first) out += ", ";
    first = false;
    common::append_quoted(out, key);
    out += ": ";
    common::append_quoted(out, value);
  }
  out += '}';
}

std::string unicode_lower(std::string_view text) {
  std::string out;
  // The root locale keeps the result independent of the machine's settings. Under Turkish rules
  // the "I" of "OIDC" would become a dotless i, and the comparison with "oidc" in parse_protocol
  // would fail.
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

}  // namespace

std::string_view protocol_name(SsoProtocol protocol) noexcept {
  return protocol == SsoProtocol::Saml2 ? "saml2" : "oidc";
}

Result<SsoProtocol, SsoError> parse_protocol(std::string_view text) {
  const std::string lowered = unicode_lower(text);
  if (lowered == "saml" || lowered == "saml2") return SsoProtocol::Saml2;
  if (lowered == "oidc" || lowered == "openidconnect" || lowered == "openid_connect") return SsoProtocol::Oidc;
  return Err(SsoError::configuration("unknown SSO protocol: " + lowered +
                                     " (expected 'saml2', 'saml', 'oidc', or 'openid_connect')"));
}

std::string SsoConfig::debug() const {
  std::string out = "SsoConfig { protocol: ";
  out += protocol_name(protocol);
  out += ", provider_name: ";
  common::append_quoted(out, provider_name);
  out += ", client_id: ";
  common::append_quoted(out, client_id);
  out += ", redirect_uri: ";
  common::append_quoted(out, redirect_uri);
  out += ", attribute_mapping: AttributeMapping { user_id: ";
  common::append_quoted(out, attribute_mapping.user_id);
  out += ", email: ";
  common::append_quoted(out, attribute_mapping.email);
  out += ", name: ";
  append_optional(out, attribute_mapping.name);
  out += ", roles: ";
  append_optional(out, attribute_mapping.roles);
  out += ", custom: ";
  append_map(out, attribute_mapping.custom);
  out += " }, scopes: ";
  common::append_quoted_list(out, scopes);
  // Goes through append_hidden, not append_optional, which would print the secret itself. A field
  // added to the struct appears here only once it is appended by hand, and a secret one needs the
  // same helper.
  out += ", client_secret: ";
  append_hidden(out, client_secret);
  out += ", metadata_url: ";
  append_optional(out, metadata_url);
  out += ", issuer: ";
  append_optional(out, issuer);
  out += ", idp_certificate_pem: ";
  out += idp_certificate_pem ? "Some(<" + std::to_string(idp_certificate_pem->size()) + " bytes>)" : "None";
  out += " }";
  return out;
}

std::string SsoSession::debug() const {
  std::string out = "SsoSession { user: SsoUser { user_id: ";
  common::append_quoted(out, user.user_id);
  out += ", email: ";
  common::append_quoted(out, user.email);
  out += ", name: ";
  append_optional(out, user.name);
  out += ", roles: ";
  common::append_quoted_list(out, user.roles);
  out += ", provider: ";
  common::append_quoted(out, user.provider);
  out += ", attributes: ";
  append_map(out, user.attributes);
  // The token is a plain string, not an optional, so it is fingerprinted directly instead of
  // through append_hidden.
  out += " }, token: fp=" + common::log_safety::fingerprint(token);
  out += ", expires_at: " + expires_at.to_rfc3339();
  out += ", idp_session_id: ";
  append_hidden(out, idp_session_id);
  out += ", refresh_token: ";
  append_hidden(out, refresh_token);
  out += ", id_token: ";
  append_hidden(out, id_token);
  out += " }";
  return out;
}

std::string random_token() {
  std::array<unsigned char, 32> bytes{};
  // OpenSSL's DRBG failing leaves no safe value to hand out.
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) std::abort();
  std::string out =
      common::base64url_encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  // The compiler may drop an ordinary memset on an array that is not read again; OPENSSL_cleanse
  // is not optimised away. The encoded copy in out is the caller's to protect.
  OPENSSL_cleanse(bytes.data(), bytes.size());
  return out;
}

std::string pkce_challenge(std::string_view code_verifier) {
  // The raw digest bytes are encoded, not their hexadecimal text: 32 bytes are 256 bits, which at
  // 6 bits a character take 43 characters.
  const auto digest = common::sha256(code_verifier);
  return common::base64url_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    // Where char is signed, a byte above 0x7F would be negative and c >> 4 would index before the
    // start of kHex.
    const auto c = static_cast<unsigned char>(ch);
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      // The high half of the byte comes first: "/" is 0x2F, so the digits are 2 and F and the
      // output is "%2F". A space becomes "%20", not "+".
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

}  // namespace quorvel::enterprise::sso
