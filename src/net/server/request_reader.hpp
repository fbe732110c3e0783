// The server's request reading without I/O: bytes in, one request (or a
// refusal) out. The connection loop feeds it what the socket gave, and the
// fuzz target feeds it raw buffers.
//
// Framing that two HTTP parsers could read differently is refused before
// Beast's parser sees the head (see check_request_head), so a request can
// never be smuggled past a proxy in front of the server.
//
// A RequestReader is a plain value: not safe for concurrent use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "net/http_client.hpp"

namespace quorvel::net::server {

// One request as the handler sees it.
struct ServerRequest {
  std::string method;
  std::string target;  // as sent: path and query, still percent-encoded
  int version = 11;    // 10 or 11
  Headers headers;     // in arrival order, repeated names kept
  std::string body;    // bytes, de-chunked
  bool keep_alive = true;

  // The first value of `name` (ASCII case-insensitive), or nothing.
  std::optional<std::string_view> header(std::string_view name) const;
  // The target's path, without the query.
  std::string_view path() const;
};

struct ReadLimits {
  // Request line plus header lines plus the blank line; more is refused 431.
  std::size_t max_head_bytes = 16 * 1024;
  // A larger body (declared or chunked) is refused 413.
  std::uint64_t max_body_bytes = std::uint64_t{8} << 20;
};

// Checks a complete request head, from the request line up to and including
// the blank line that ends it, for framings the server refuses: bare CR or
// LF line ends, obs-fold continuation lines, Content-Length given twice or
// not a plain decimal that fits 64 bits, Transfer-Encoding together with
// Content-Length, repeated, on an HTTP/1.0 request, or anything but exactly
// "chunked". Gives the reason for a refusal, or nothing when the head is
// acceptable.
std::optional<std::string> check_request_head(std::string_view head);

class RequestReader {
 public:
  enum class State {
    NeedMore,  // feed more bytes
    Done,      // a whole request is ready: take() it
    Refused,   // answer refusal_status() and close the connection
  };

  explicit RequestReader(ReadLimits limits = {});
  ~RequestReader();
  RequestReader(RequestReader&&) noexcept;
  RequestReader& operator=(RequestReader&&) noexcept;

  // Reads from the front of `data` and gives how many bytes it consumed.
  // Until the head is complete nothing is consumed: the caller keeps the
  // bytes and offers them again with more appended. Bytes after a finished
  // request are left for the next one.
  std::size_t feed(std::string_view data);

  State state() const { return state_; }
  // True once the head is read and the client waits for "100 Continue"
  // before sending the body.
  bool expects_continue() const;
  // Any bytes of the current request seen yet (the connection is not idle).
  bool started() const { return started_; }
  // 400, 413 or 431 with a short reason, once Refused.
  int refusal_status() const { return refusal_status_; }
  const std::string& refusal_reason() const { return refusal_reason_; }

  // The finished request; the reader is then ready for the next one.
  ServerRequest take();

 private:
  void refuse(int status, std::string reason);
  void reset();

  struct Parser;
  ReadLimits limits_;
  std::unique_ptr<Parser> parser_;
  State state_ = State::NeedMore;
  bool started_ = false;
  bool head_checked_ = false;
  std::size_t scanned_ = 0;  // head bytes already scanned for line ends
  int refusal_status_ = 0;
  std::string refusal_reason_;
};

}  // namespace quorvel::net::server
