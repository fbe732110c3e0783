#include "vorda/events/events_router.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <memory>
#include <utility>
#include <variant>

#include "common/async/on_strand.hpp"
#include "common/log.hpp"
#include "core/value/json.hpp"
#include "net/server/sse_writer.hpp"
#include "vorda/router/body.hpp"

namespace quorvel::vorda {

namespace {

namespace asio = boost::asio;

constexpr std::string_view kSseTarget = "quorvel_vorda::events::sse";
constexpr std::string_view kKeepAliveFrame = ": keep-alive\n\n";

// The frame of one event. InvalidRequest when its type name cannot be an
// SSE event name: a line break would end the field and let the rest of the
// name forge further fields of the stream.
Result<std::string, net::NetError> sse_event_frame(const VordaEvent& event) {
  // The writer escapes line breaks inside strings and adds no whitespace,
  // so the JSON text is one data line.
  net::server::OutgoingEvent outgoing;
  outgoing.event = std::string(event.event_type());
  outgoing.data = core::json::write(event_to_json(event));
  auto frame = net::server::format_event(outgoing);
  // The encoder leaves out an empty "event:" field; the stream still names
  // the empty type, so a client reading raw lines sees every frame alike.
  if (frame && outgoing.event.empty()) frame->insert(0, "event: \n");
  return frame;
}

// Holds the stream's receiver for as long as the body runs.
asio::awaitable<void> stream_from(std::shared_ptr<EventReceiver> receiver, std::optional<std::string> event_type,
                                  BodySink& sink, EventStreamOptions options) {
  co_await events_stream_body(*receiver, std::move(event_type), sink, options);
}

}  // namespace

asio::awaitable<void> events_stream_body(EventReceiver& receiver, std::optional<std::string> event_type,
                                         BodySink& sink, EventStreamOptions options) {
  using namespace boost::asio::experimental::awaitable_operators;
  using RecvKind = EventRecvError::Kind;
  common::async::Clock& clock = *options.clock;
  auto keep_alive_due = clock.deadline_after(options.keep_alive_interval);
  for (;;) {
    // A receive that loses the race reads nothing, so no event is lost to
    // a keep-alive.
    auto outcome = co_await common::async::on_strand(receiver.recv() || clock.sleep_until(keep_alive_due));
    if (outcome.index() == 1) {
      auto sent = co_await sink.send(kKeepAliveFrame);
      if (!sent) co_return;
      keep_alive_due = clock.deadline_after(options.keep_alive_interval);
      continue;
    }
    auto next = std::get<0>(std::move(outcome));
    if (!next) {
      if (next.error().kind != RecvKind::Lagged) co_return;  // closed, or the stream is being torn down
      common::log::debug(kSseTarget, "SSE subscriber lagged behind, skipping missed events");
      continue;
    }
    if (event_type && next->event_type() != *event_type) continue;
    auto frame = sse_event_frame(*next);
    if (!frame) {
      common::log::warn(kSseTarget, "failed to serialize VordaEvent for SSE", {{"error", frame.error().message()}});
      continue;
    }
    auto sent = co_await sink.send(*frame);
    if (!sent) co_return;
    keep_alive_due = clock.deadline_after(options.keep_alive_interval);
  }
}

namespace {

// The handler, as a free coroutine: its frame holds its own copies of the
// bus and the options, whatever becomes of the service object that called it.
asio::awaitable<Response> events_stream_handler(EventBus bus, EventStreamOptions options, Request request) {
  std::optional<std::string> event_type;
  for (auto& [key, value] : form_query_pairs(request.query())) {
    if (key != "event_type") continue;
    if (event_type) co_return query_rejection("duplicate field `event_type`");
    event_type = std::move(value);
  }
  // Subscribed while the request is handled: the client sees every event
  // published from here on, even before its body starts.
  auto receiver = std::make_shared<EventReceiver>(bus.subscribe());
  Response response;
  response.status = 200;
  response.set_header("content-type", "text/event-stream");
  response.set_header("cache-control", "no-cache");
  response.stream = [receiver = std::move(receiver), event_type = std::move(event_type),
                     options](BodySink& sink) { return stream_from(receiver, event_type, sink, options); };
  co_return response;
}

}  // namespace

Router events_router(EventBus bus, EventStreamOptions options) {
  Router router;
  // A literal template, given once: route() cannot refuse it.
  (void)router.route("/events/stream", HttpMethod::Get,
                     [bus = std::move(bus), options](Request request) {
                       return events_stream_handler(bus, options, std::move(request));
                     });
  return router;
}

}  // namespace quorvel::vorda
