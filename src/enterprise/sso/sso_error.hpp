// The error of single sign-on: six kinds, each carrying one message and
// shown as the kind's prefix followed by it, e.g.
//   SsoError::configuration("provider_name must not be empty").to_string()
//     == "SSO configuration error: provider_name must not be empty"
//
// Messages never hold a client secret, a token, a code verifier or a nonce.
// Plain value; safe to share between threads.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "common/error_skeleton.hpp"

namespace quorvel::enterprise::sso {

struct SsoErrorKinds {
  enum class Kind : std::uint8_t { Configuration, Authentication, AttributeMapping, ProviderUnavailable, Token, Session };
  static constexpr common::KindText<Kind> kTexts[] = {
      {Kind::Configuration, "Configuration", "SSO configuration error: "},
      {Kind::Authentication, "Authentication", "SSO authentication failed: "},
      {Kind::AttributeMapping, "AttributeMapping", "SSO attribute mapping error: "},
      {Kind::ProviderUnavailable, "ProviderUnavailable", "SSO provider unavailable: "},
      {Kind::Token, "Token", "SSO token error: "},
      {Kind::Session, "Session", "SSO session error: "},
  };
};

class SsoError : public common::MessageError<SsoErrorKinds> {
 public:
  static SsoError configuration(std::string m) { return SsoError(Kind::Configuration, std::move(m)); }
  static SsoError authentication(std::string m) { return SsoError(Kind::Authentication, std::move(m)); }
  static SsoError attribute_mapping(std::string m) { return SsoError(Kind::AttributeMapping, std::move(m)); }
  static SsoError provider_unavailable(std::string m) { return SsoError(Kind::ProviderUnavailable, std::move(m)); }
  static SsoError token(std::string m) { return SsoError(Kind::Token, std::move(m)); }
  static SsoError session(std::string m) { return SsoError(Kind::Session, std::move(m)); }

  // The message without the kind's prefix.
  using MessageError::message;

 private:
  using MessageError::MessageError;
};

}  // namespace quorvel::enterprise::sso
