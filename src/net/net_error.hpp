// NetError: the one error type of the network layer. Every text that names
// a URL has already been through common::redact::mask_url_secrets, so an
// error can be logged or shown as it is.
#pragma once

#include <cstdint>
#include <string>

#include "common/error_skeleton.hpp"

namespace quorvel::net {

struct NetErrorKinds {
  enum class Kind : std::uint8_t {
    InvalidUrl,
    UnsupportedScheme,
    InvalidHeader,
    InvalidRequest,
    BodyTooLarge,
    Timeout,
    ConnectTimeout,
    Connect,
    Tls,
    Transport,
    Cancelled,
    Redirect,
    InvalidText,
    Listen,
    Closed,
    MessageTooLarge,
    Handshake,
    AuthUnavailable,
  };
  static constexpr common::KindText<Kind> kTexts[] = {
      {Kind::InvalidUrl, "InvalidUrl", "invalid URL: "},
      {Kind::UnsupportedScheme, "UnsupportedScheme", "unsupported URL scheme: "},
      {Kind::InvalidHeader, "InvalidHeader", "invalid header: "},
      {Kind::InvalidRequest, "InvalidRequest", "invalid request: "},
      {Kind::BodyTooLarge, "BodyTooLarge", "response body exceeds the cap of ", " bytes"},
      {Kind::Timeout, "Timeout", "request timed out: "},
      {Kind::ConnectTimeout, "ConnectTimeout", "connect timed out: "},
      {Kind::Connect, "Connect", "could not connect: "},
      {Kind::Tls, "Tls", "TLS failure: "},
      {Kind::Transport, "Transport", "transfer failed: "},
      {Kind::Cancelled, "Cancelled", "request cancelled: "},
      {Kind::Redirect, "Redirect", "redirect refused: "},
      {Kind::InvalidText, "InvalidText", "response body is not "},
      {Kind::Listen, "Listen", "could not listen: "},
      {Kind::Closed, "Closed", "connection closed: "},
      {Kind::MessageTooLarge, "MessageTooLarge", "message exceeds the cap of ", " bytes"},
      {Kind::Handshake, "Handshake", "WebSocket handshake failed: "},
      {Kind::AuthUnavailable, "AuthUnavailable", "authentication unavailable: "},
  };
};

class NetError : public common::MessageError<NetErrorKinds> {
 public:
  // `detail` may name a URL: it is masked here, once for every kind.
  static NetError make(Kind kind, std::string_view detail);
  static NetError body_too_large(std::uint64_t cap) { return NetError(Kind::BodyTooLarge, std::to_string(cap)); }
  static NetError message_too_large(std::uint64_t cap) { return NetError(Kind::MessageTooLarge, std::to_string(cap)); }
  using MessageError::message;

 private:
  using MessageError::MessageError;
};

}  // namespace quorvel::net
