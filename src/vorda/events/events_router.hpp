// The event stream: GET "/events/stream" sends the platform's bus events to
// an HTTP client as Server-Sent Events, one frame per event
//
//   event: handler_called
//   data: {"HandlerCalled":{"name":"echo",...},"type":"handler_called"}
//
// (then an empty line), optionally only those of one type name
// (?event_type=handler_error, exact bytes), with the comment frame
// ": keep-alive" and an empty line whenever the interval (15 s) passes
// without a frame. The client sees every event published after its request
// was handled. A client that falls more than the bus's ring behind loses
// the oldest events and the stream goes on (a debug event); the end of the
// channel ends the body. A Custom type name holding a carriage return or a
// line feed cannot be an SSE event name: such an event is never written;
// the WARN "failed to serialize VordaEvent for SSE" with `error` tells of
// it. Log target "quorvel_vorda::events::sse".
//
// Thread safety: the router is immutable once built and serves any number
// of streams at once; each stream is one task.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <optional>
#include <string>

#include "common/async/clock.hpp"
#include "vorda/events/event_bus.hpp"
#include "vorda/router/response.hpp"
#include "vorda/router/router.hpp"

namespace quorvel::vorda {

struct EventStreamOptions {
  // How long a stream may go without a frame before a keep-alive.
  std::chrono::nanoseconds keep_alive_interval = std::chrono::seconds(15);
  // The clock of the keep-alive timer; must outlive every stream.
  common::async::Clock* clock = &common::async::system_clock();
};

// A router with GET "/events/stream" (HEAD and 405 as the router answers
// them) over a shared copy of `bus`. The query is form-decoded; keys other
// than `event_type` are ignored, and `event_type` given twice answers 400
// "Failed to deserialize query string: duplicate field `event_type`"
// without opening a stream. Otherwise 200, "content-type"
// "text/event-stream", "cache-control" "no-cache", and the streamed body
// below. Never fails.
Router events_router(EventBus bus, EventStreamOptions options = {});

// The body of one stream: reads `receiver` and writes its frames to `sink`
// until the channel ends, the sink fails (the client is gone) or the wait is
// cancelled. With `event_type`, events of other type names are skipped
// (they do not reset the keep-alive timer). The receiver and the sink must
// outlive the call.
boost::asio::awaitable<void> events_stream_body(EventReceiver& receiver, std::optional<std::string> event_type,
                                                BodySink& sink, EventStreamOptions options = {});

}  // namespace quorvel::vorda
