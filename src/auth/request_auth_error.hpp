// The error of request authentication that key-set documents and keys
// chosen from them report: its one kind carries a text and shows as
// "JWKS error: <text>". Code that wraps it into its own error takes either
// the bare text (message()) or the whole display (to_string()).
//
// Plain value; safe to share between threads.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "common/error_skeleton.hpp"

namespace quorvel::auth {

struct RequestAuthErrorKinds {
  enum class Kind : std::uint8_t { Jwks };
  static constexpr common::KindText<Kind> kTexts[] = {
      {Kind::Jwks, "Jwks", "JWKS error: "},
  };
};

class RequestAuthError : public common::MessageError<RequestAuthErrorKinds> {
 public:
  static RequestAuthError jwks(std::string text) { return RequestAuthError(Kind::Jwks, std::move(text)); }
  using MessageError::message;

 private:
  using MessageError::MessageError;
};

}  // namespace quorvel::auth
