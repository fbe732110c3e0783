// SseWriter: writes a "text/event-stream" response through a handler's
// ResponseWriter, one event at a time, each sent as soon as it is written
// so a client sees it at once.
//
// Not safe for concurrent use: one handler coroutine writes its stream.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "net/http_client.hpp"
#include "net/net_error.hpp"
#include "net/server/http_server.hpp"

namespace quorvel::net::server {

struct OutgoingEvent {
  std::string event;  // empty: no "event:" line, the client's "message"
  std::string id;     // empty: no "id:" line
  std::string data;   // every line of it becomes a "data:" line
  std::optional<std::uint64_t> retry;
};

// The wire text of one event, ending in its blank line. Data lines split at
// LF, CR LF and CR. InvalidRequest when `event` or `id` holds a line break
// (it would start a field of its own) or `id` a NUL.
Result<std::string, NetError> format_event(const OutgoingEvent& event);

class SseWriter {
 public:
  explicit SseWriter(ResponseWriter& response) : response_(response) {}

  // Starts the 200 stream (Content-Type: text/event-stream, Cache-Control:
  // no-cache) with any `extra` headers.
  boost::asio::awaitable<Result<void, NetError>> start(Headers extra = {});
  // Writes and flushes one event.
  boost::asio::awaitable<Result<void, NetError>> send(const OutgoingEvent& event);
  // Writes and flushes a comment line (": text"), e.g. to keep a quiet
  // stream from idling out; line breaks in `text` are refused.
  boost::asio::awaitable<Result<void, NetError>> comment(std::string_view text);
  // Ends the stream.
  boost::asio::awaitable<Result<void, NetError>> finish();

 private:
  ResponseWriter& response_;
};

}  // namespace quorvel::net::server
