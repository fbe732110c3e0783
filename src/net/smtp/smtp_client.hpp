// Outbound SMTP: mailbox parsing, the plain-text message with its headers,
// and one send (connect, EHLO, STARTTLS or implicit TLS, AUTH, envelope,
// message) on libcurl's easy interface.
//
// A send blocks a worker thread of its own for its whole exchange (at most
// its time-out) and hands its result back to the awaiting coroutine's
// executor; the coroutine's thread never blocks. Cancelling the awaiting
// operation aborts the transfer at curl's next progress check.
//
// Credentials given are always used: a server that offers no AUTH gets no
// recipient and no message (AuthUnavailable), where curl alone would send
// without authenticating.
//
// Secrets: the password goes to curl only as a credential; curl's protocol
// trace is read for the server's replies and never kept or logged, and the
// AUTH exchange is skipped in it. Error texts never carry the password or
// the AUTH lines (they are scrubbed of both).
//
// Test routes (net/test_routes.hpp) apply: a routed host is reached on the
// loopback port of its route, still verified under its own name, with the
// routes' CA trusted besides the system roots.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "net/net_error.hpp"

namespace quorvel::net::smtp {

// One mailbox: an address with an optional display name.
struct Mailbox {
  std::string name;     // empty: none
  std::string address;  // local@domain
  friend bool operator==(const Mailbox&, const Mailbox&) = default;
};

// What a mailbox text can be refused for. `LineBreak` is kept apart: a CR
// or LF would let the text add a header or a recipient.
struct MailboxError {
  enum class Kind : std::uint8_t { LineBreak, Invalid };
  Kind kind;
  std::string text;  // the parser's explanation
};

// "local@domain", "Name <local@domain>" or "\"Quoted, Name\" <local@domain>".
// Surrounding white space is dropped. The address needs a non-empty local
// part and domain around its last at sign and holds no white space, control
// byte, angle bracket, comma or semicolon.
Result<Mailbox, MailboxError> parse_mailbox(std::string_view text);

struct Message {
  Mailbox from;
  Mailbox to;
  std::string subject;
  std::string body;
};

// The message as sent: Date, From, To, Subject, Message-ID, MIME-Version,
// Content-Type text/plain; charset=utf-8 and the body's transfer encoding,
// then the body. Non-ASCII header text is written as UTF-8 encoded words;
// a body that is 7-bit text with short lines goes as it is (line ends made
// CRLF), any other body in Base64. InvalidRequest when a header text holds a
// CR or LF.
Result<std::string, NetError> format_message(const Message& message, std::chrono::system_clock::time_point date);

enum class Security : std::uint8_t {
  None,         // plain text throughout
  StartTls,     // STARTTLS required before anything else is sent
  ImplicitTls,  // TLS from the first byte (smtps)
};

// PLAIN when the server offers it, otherwise LOGIN.
struct Credentials {
  std::string username;
  std::string password;
};

struct SendOptions {
  std::string host;
  std::uint16_t port = 587;
  Security security = Security::StartTls;
  std::optional<Credentials> credentials;
  // Sent with EHLO (HELO when EHLO is refused).
  std::string greeting_name = "[127.0.0.1]";
  // Bounds the whole exchange.
  std::chrono::milliseconds timeout{std::chrono::seconds(60)};
  // A PEM file of CA certificates trusted besides the system roots.
  std::optional<std::string> extra_ca_file;
};

// The server's reply to the message itself (after the data): its code and
// its text lines without their codes, joined with single spaces.
struct Reply {
  int code = 0;
  std::string text;
};

// The checks a send makes before any I/O: a host that is a plain name or
// address, a greeting name without spaces or line breaks. InvalidRequest.
Result<void, NetError> check_send_options(const SendOptions& options);

// One send of `message_text` from `from` to `to`. A reply to the message,
// positive or not, is a Reply; every other end (no connection, TLS, a
// refused greeting, AUTH or envelope, no AUTH offered while credentials are
// given, a closed connection, the time-out, cancellation) is a NetError.
boost::asio::awaitable<Result<Reply, NetError>> send(SendOptions options, std::string from, std::string to,
                                                     std::string message_text);

}  // namespace quorvel::net::smtp
