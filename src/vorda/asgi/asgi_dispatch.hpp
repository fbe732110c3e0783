// The ASGI bridge: one HTTP connection scope of a Python ASGI server and the
// request messages gathered from its receive() become one Request through
// the platform's router; the Response comes back as the whole ordered list
// of ASGI response messages, one "http.response.start" and then one or more
// "http.response.body". Plain HTTP only; WebSocket scopes go elsewhere.
//
//   AsgiScope scope{.type = "http", .method = "GET", .path = "/health"};
//   auto out = co_await asgi::dispatch(router, std::move(scope), {AsgiMessage::request("", false)});
//   // out.value()[0].type == AsgiMessage::Type::ResponseStart
//
// Neither direction streams: the request body is whole before the router
// runs and a streamed response body is gathered to its end (an endless
// event stream never returns), so memory grows with the bodies.
//
// Thread safety: dispatch() may run any number of times at once on any
// threads of the caller's io_context; each call owns its request and only
// reads the shared router. The records are plain values.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/error_skeleton.hpp"
#include "common/result.hpp"
#include "vorda/router/router.hpp"

namespace quorvel::vorda::asgi {

// (name bytes, value bytes), in order, repeated names allowed.
using AsgiHeaders = std::vector<std::pair<std::string, std::string>>;

// The connection scope as the bridge reads it.
struct AsgiScope {
  std::string type;          // must be "http" (ASCII case ignored)
  std::string http_version;  // "1.0", "1.1", "2", "2.0", "3", "3.0"; anything else is 1.1
  std::string method;        // a method token, case kept
  std::string path;          // used when raw_path is absent or empty
  std::optional<std::string> raw_path;
  std::string query_string;
  AsgiHeaders headers;
};

// One ASGI message; the one record serves both directions.
struct AsgiMessage {
  enum class Type : std::uint8_t { Request = 0, ResponseStart = 1, ResponseBody = 2, Disconnect = 3 };
  Type type = Type::Request;
  std::string body;        // Request, ResponseBody
  bool more_body = false;  // Request, ResponseBody
  std::uint16_t status = 0;  // ResponseStart
  AsgiHeaders headers;       // ResponseStart

  static AsgiMessage request(std::string body, bool more_body) {
    return {Type::Request, std::move(body), more_body, 0, {}};
  }
  static AsgiMessage response_start(std::uint16_t status, AsgiHeaders headers) {
    return {Type::ResponseStart, {}, false, status, std::move(headers)};
  }
  static AsgiMessage response_body(std::string body, bool more_body) {
    return {Type::ResponseBody, std::move(body), more_body, 0, {}};
  }
  static AsgiMessage disconnect() { return {Type::Disconnect, {}, false, 0, {}}; }
  friend bool operator==(const AsgiMessage&, const AsgiMessage&) = default;
};

// The wire name: "http.request", "http.response.start",
// "http.response.body", "http.disconnect".
std::string_view type_name(AsgiMessage::Type type) noexcept;

struct AsgiErrorKinds {
  enum class Kind : std::uint8_t {
    InvalidScope,
    InvalidMethod,
    InvalidUri,
    InvalidHeader,
    BuildRequest,
    IncompleteBody,
    UnexpectedMessage,
    BodyStream,
  };
  template <Kind K>
  struct Text {
    std::string text;
    friend bool operator==(const Text&, const Text&) = default;
  };
  // What was refused and why.
  template <Kind K>
  struct Refused {
    std::string what;
    std::string cause;
    friend bool operator==(const Refused&, const Refused&) = default;
  };
  using InvalidScope = Text<Kind::InvalidScope>;
  using InvalidMethod = Refused<Kind::InvalidMethod>;  // the method, the cause
  using InvalidUri = Refused<Kind::InvalidUri>;        // the URI text, the cause
  using InvalidHeader = Refused<Kind::InvalidHeader>;  // the name, the message
  using BuildRequest = Text<Kind::BuildRequest>;
  struct IncompleteBody {
    friend bool operator==(const IncompleteBody&, const IncompleteBody&) = default;
  };
  struct UnexpectedMessage {
    std::string expected;
    std::string received;
    friend bool operator==(const UnexpectedMessage&, const UnexpectedMessage&) = default;
  };
  using BodyStream = Text<Kind::BodyStream>;
  using Detail = std::variant<InvalidScope, InvalidMethod, InvalidUri, InvalidHeader, BuildRequest, IncompleteBody,
                              UnexpectedMessage, BodyStream>;
  static constexpr std::string_view kKindNames[] = {"InvalidScope",   "InvalidMethod",  "InvalidUri",
                                                    "InvalidHeader",  "BuildRequest",   "IncompleteBody",
                                                    "UnexpectedMessage", "BodyStream"};
};

// The failure of one dispatch. Display texts ({q} is the text in double
// quotes with quotes, backslashes and control characters escaped):
//   InvalidScope       "invalid ASGI scope: <text>"
//   InvalidMethod      "invalid HTTP method {q}: <cause>"
//   InvalidUri         "invalid request URI {q}: <cause>"
//   InvalidHeader      "invalid header {q}: <message>"
//   BuildRequest       "failed to build request: <text>"
//   IncompleteBody     "incomplete request body: the request-message stream
//                      ended while more_body was still true (terminal
//                      http.request event missing)"
//   UnexpectedMessage  "unexpected ASGI message: expected <x>, got <y>"
//   BodyStream         "response body stream error: <text>"
class AsgiError : public common::ErrorBase<AsgiErrorKinds> {
 public:
  static AsgiError invalid_scope(std::string text) { return AsgiError(InvalidScope{std::move(text)}); }
  static AsgiError invalid_method(std::string method, std::string cause) {
    return AsgiError(InvalidMethod{std::move(method), std::move(cause)});
  }
  static AsgiError invalid_uri(std::string uri, std::string cause) {
    return AsgiError(InvalidUri{std::move(uri), std::move(cause)});
  }
  static AsgiError invalid_header(std::string name, std::string message) {
    return AsgiError(InvalidHeader{std::move(name), std::move(message)});
  }
  static AsgiError build_request(std::string text) { return AsgiError(BuildRequest{std::move(text)}); }
  static AsgiError incomplete_body() { return AsgiError(IncompleteBody{}); }
  static AsgiError unexpected_message(std::string expected, std::string received) {
    return AsgiError(UnexpectedMessage{std::move(expected), std::move(received)});
  }
  static AsgiError body_stream(std::string text) { return AsgiError(BodyStream{std::move(text)}); }

  std::string to_string() const;

 private:
  using ErrorBase::ErrorBase;
};

// Headers a request may hold under distinct names; one more fails the
// dispatch with BuildRequest "max size reached".
inline constexpr std::size_t kMaxDistinctHeaderNames = 32768;

// The Request that dispatch() runs, from the scope and the request
// messages, checked in this order so the first fault is the one reported:
// the messages (every one up to the first with more_body false must be a
// request: UnexpectedMessage; the list must reach one: IncompleteBody;
// later messages are not looked at), the scope type (InvalidScope), the
// method (InvalidMethod "invalid HTTP method"), the URI (InvalidUri:
// raw_path when not empty, else path, else "/", lossy UTF-8, "?" and the
// lossy query when there is one; "invalid uri character" for a byte a
// request target may not hold), the headers in order (InvalidHeader
// "invalid header name: invalid HTTP header name" or "invalid header value:
// failed to parse header value"), the number of distinct names
// (BuildRequest). Names are kept in lower case; nothing else is added.
Result<Request, AsgiError> asgi_request(AsgiScope scope, std::vector<AsgiMessage> messages);

// The most of a streamed response body dispatch() gathers.
inline constexpr std::size_t kMaxGatheredResponse = std::size_t{64} << 20;

// Runs asgi_request()'s Request through `router` and gives the response
// messages: the start (status, every header in order, names in lower
// case), then one body message per data chunk, more_body true on all but
// the last; no chunk at all gives one empty body with more_body false. A
// HEAD request gets no body, as the platform's listener sends none, and a
// streamed body is then not run (an event stream would never end). A
// streamed body whose producer throws fails with BodyStream (its what()),
// and nothing gathered is returned; one that sends more than
// kMaxGatheredResponse bytes has every later send fail and the dispatch
// fails with BodyStream "gathered response exceeded 67108864 bytes" (the
// always-mounted event stream never ends). The router never fails.
boost::asio::awaitable<Result<std::vector<AsgiMessage>, AsgiError>> dispatch(std::shared_ptr<const Router> router,
                                                                            AsgiScope scope,
                                                                            std::vector<AsgiMessage> messages);

}  // namespace quorvel::vorda::asgi
