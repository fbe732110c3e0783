// User Server-Sent Events routes: a path and a stream factory. Each client
// that connects gets a correlation identifier, its last-event-id passed to
// the factory, and a fresh stream of the factory's events written as
// Server-Sent Events text, with ": keep-alive" after every 15 seconds
// without an event. The platform keeps no history: the factory decides
// what a reconnecting client gets.
//
//   auto factory = std::make_shared<const SseStreamFactoryFn>(
//       [](SseConnectionContext context) -> SseStream { return make_ticks(context.last_event_id); });
//   QV_TRY(vorda.register_sse("/ticks", factory));
//
// Log events (target quorvel_vorda::sse, fields correlation_id and path,
// the registered path): INFO "vorda.sse.connection.open" when a client
// connects, "vorda.sse.stream.end" exactly once when its stream ends or is
// dropped.
//
// Thread safety: a factory is called from any number of connections at
// once and must allow it; each connection's stream is its own.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/async/clock.hpp"
#include "common/result.hpp"
#include "net/http_client.hpp"
#include "vorda/error/vorda_error.hpp"
#include "vorda/router/router.hpp"

namespace quorvel::vorda {

struct SseEvent {
  std::optional<std::uint64_t> retry;  // milliseconds
  std::string data;
  std::optional<std::string> event;
  std::optional<std::string> id;
  std::optional<std::string> comment;
};

struct SseConnectionContext {
  std::string correlation_id;
  std::optional<std::string> last_event_id;
};

// A factory's stream of events for one connection.
class SseEventSource {
 public:
  virtual ~SseEventSource() = default;
  // The next event, or nothing at the end. May wait as long as it likes;
  // one call at a time, and a call is always awaited to its end (a
  // keep-alive never cancels it).
  virtual boost::asio::awaitable<std::optional<SseEvent>> next() = 0;
};
using SseStream = std::shared_ptr<SseEventSource>;

using SseStreamFactoryFn = std::function<SseStream(SseConnectionContext)>;
using SseStreamFactory = std::shared_ptr<const SseStreamFactoryFn>;

// Logs "vorda.sse.stream.end" when released (a moved-from guard does not).
class SseStreamGuard {
 public:
  SseStreamGuard(std::string correlation_id, std::string path)
      : correlation_id_(std::move(correlation_id)), path_(std::move(path)) {}
  SseStreamGuard(SseStreamGuard&& other) noexcept;
  SseStreamGuard& operator=(SseStreamGuard&&) = delete;
  SseStreamGuard(const SseStreamGuard&) = delete;
  ~SseStreamGuard();

 private:
  std::string correlation_id_;
  std::string path_;
  bool armed_ = true;
};

inline constexpr std::chrono::seconds kSseKeepAliveInterval{15};

// The Server-Sent Events text of one event: "id: " and "event: " lines
// with CR and LF removed, "retry: ", one ": " line per comment line and one
// "data: " line per data line (a data line only when data is non-empty or
// nothing else is set), then the empty line. Data and comments split at
// LF, each piece losing its trailing CRs, and at any CR left inside a
// piece, which every client reads as a line end too.
std::string encode_sse_event(const SseEvent& event);

// x-correlation-id, else x-request-id (the first value of each, when it is
// visible ASCII or tab; no trimming), else a fresh version-4 UUID.
std::string correlation_id_from_headers(const net::Headers& headers);

// The body of one connection: each event of `stream` encoded, a keep-alive
// frame after every `interval` on `clock` without one, until the stream
// ends or the client leaves; `guard` is released with the body. The clock
// must outlive the body.
BodyProducer sse_keepalive_stream(SseStreamGuard guard, SseStream stream, std::string keep_alive_frame,
                                  common::async::Clock& clock = common::async::system_clock(),
                                  std::chrono::nanoseconds interval = kSseKeepAliveInterval);

// The request handler of a route registered at `path`: 200 with
// text/event-stream, no-cache and x-accel-buffering "no", the body from
// the factory's stream for this connection.
boost::asio::awaitable<Response> sse_connection_handler(Request request, SseStreamFactory factory,
                                                        std::shared_ptr<const std::string> path,
                                                        common::async::Clock& clock);

// A router with GET `path` served by sse_connection_handler; RouteConflict
// for an empty path, one not starting with "/", one with a segment
// starting with ":" or "*", or one the router refuses.
Result<Router, VordaError> sse_route_router(std::string_view path, SseStreamFactory factory,
                                            common::async::Clock& clock = common::async::system_clock());

}  // namespace quorvel::vorda
