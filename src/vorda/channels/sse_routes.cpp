#include "vorda/channels/sse_routes.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <utility>

#include "common/async/on_strand.hpp"
#include "common/log.hpp"
#include "common/uuid.hpp"

namespace quorvel::vorda {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kSseTarget = "quorvel_vorda::sse";

std::string without_line_breaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '\r' && c != '\n') out += c;
  }
  return out;
}

// One "<prefix><line>\n" per line of `text` (see encode_sse_event).
void append_lines(std::string& out, std::string_view prefix, std::string_view text) {
  for (;;) {
    const auto lf = text.find('\n');
    std::string_view piece = text.substr(0, lf);
    while (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
    for (;;) {
      const auto cr = piece.find('\r');
      out.append(prefix).append(piece.substr(0, cr)) += '\n';
      if (cr == std::string_view::npos) break;
      piece.remove_prefix(cr + 1);
    }
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
}

std::optional<std::string> visible_first(const net::Headers& headers, std::string_view name) {
  for (const net::Header& header : headers) {
    if (header.name.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < name.size() && same; ++i) {
      char c = header.name[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      same = c == name[i];
    }
    if (!same) continue;
    if (!is_visible_header_value(header.value)) return std::nullopt;
    return header.value;
  }
  return std::nullopt;
}

using NextChannel = asio::experimental::concurrent_channel<void(boost::system::error_code, std::optional<SseEvent>)>;

// Reads the stream one event ahead of the body: at most one event waits in
// the channel, so a slow client still slows its own stream, and the body
// takes a ready event without arming a keep-alive timer. The end (or a
// stream that throws) is sent as nothing.
asio::awaitable<void> pump(SseStream stream, std::shared_ptr<NextChannel> channel) {
  for (;;) {
    std::optional<SseEvent> event;
    try {
      event = co_await stream->next();
    } catch (const std::exception&) {
      event.reset();
    }
    const bool last = !event.has_value();
    boost::system::error_code ec;
    co_await channel->async_send(boost::system::error_code{}, std::move(event),
                                 asio::redirect_error(asio::use_awaitable, ec));
    if (ec || last) co_return;  // the body is gone, or the stream ended
  }
}

// The next frame: a ready event at once, else the first of the next event
// and the keep-alive interval (a receive that loses reads nothing, so the
// stream keeps its place). Nothing at the end.
asio::awaitable<std::optional<std::string>> next_frame(NextChannel& channel, const std::string& keep_alive,
                                                       common::async::Clock& clock,
                                                       std::chrono::nanoseconds interval) {
  using namespace asio::experimental::awaitable_operators;
  std::optional<std::optional<SseEvent>> ready;
  channel.try_receive([&ready](boost::system::error_code ec, std::optional<SseEvent> event) {
    if (!ec) ready.emplace(std::move(event));
  });
  if (!ready) {
    auto woken = co_await common::async::on_strand(channel.async_receive(asio::use_awaitable) ||
                                                   clock.sleep_for(interval));
    if (woken.index() == 1) co_return keep_alive;
    ready.emplace(std::get<0>(std::move(woken)));
  }
  if (!*ready) co_return std::nullopt;
  co_return encode_sse_event(**ready);
}

asio::awaitable<void> keepalive_body(std::shared_ptr<SseStreamGuard> guard, SseStream stream,
                                     std::shared_ptr<const std::string> keep_alive, common::async::Clock* clock,
                                     std::chrono::nanoseconds interval, BodySink& sink) {
  const auto executor = co_await asio::this_coro::executor;
  auto channel = std::make_shared<NextChannel>(executor, 1);
  // Cancels the pump's wait on the stream when the body ends, so a stream
  // that never yields does not outlive its client.
  auto cancel = std::make_shared<asio::cancellation_signal>();
  asio::co_spawn(executor, pump(std::move(stream), channel),
                 asio::bind_cancellation_slot(cancel->slot(), [cancel](const std::exception_ptr&) {}));
  // However the body ends (the server cancels it when the client leaves,
  // which throws out of the wait it is in), the pump is told, so it lets go
  // of the stream instead of waiting on a channel nobody reads.
  struct EndPump {
    std::shared_ptr<NextChannel> channel;
    std::shared_ptr<asio::cancellation_signal> cancel;
    ~EndPump() {
      channel->close();
      cancel->emit(asio::cancellation_type::terminal);
    }
  } end_pump{channel, cancel};
  for (;;) {
    std::optional<std::string> frame = co_await next_frame(*channel, *keep_alive, *clock, interval);
    if (!frame) break;
    auto sent = co_await sink.send(*frame);
    if (!sent) break;
  }
  (void)guard;
}

}  // namespace

SseStreamGuard::SseStreamGuard(SseStreamGuard&& other) noexcept
    : correlation_id_(std::move(other.correlation_id_)), path_(std::move(other.path_)), armed_(other.armed_) {
  other.armed_ = false;
}

SseStreamGuard::~SseStreamGuard() {
  if (!armed_) return;
  common::log::info(kSseTarget, "vorda.sse.stream.end", {{"correlation_id", correlation_id_}, {"path", path_}});
}

std::string encode_sse_event(const SseEvent& event) {
  std::string out;
  out.reserve(event.data.size() + 16);
  if (event.id) out.append("id: ").append(without_line_breaks(*event.id)) += '\n';
  if (event.event) out.append("event: ").append(without_line_breaks(*event.event)) += '\n';
  if (event.retry) out.append("retry: ").append(std::to_string(*event.retry)) += '\n';
  if (event.comment) append_lines(out, ": ", *event.comment);
  if (!event.data.empty() || (!event.id && !event.event && !event.retry && !event.comment)) {
    append_lines(out, "data: ", event.data);
  }
  out += '\n';
  return out;
}

std::string correlation_id_from_headers(const net::Headers& headers) {
  if (auto id = visible_first(headers, "x-correlation-id")) return std::move(*id);
  if (auto id = visible_first(headers, "x-request-id")) return std::move(*id);
  return common::uuid_v4();
}

BodyProducer sse_keepalive_stream(SseStreamGuard guard, SseStream stream, std::string keep_alive_frame,
                                  common::async::Clock& clock, std::chrono::nanoseconds interval) {
  auto held = std::make_shared<SseStreamGuard>(std::move(guard));
  auto frame = std::make_shared<const std::string>(std::move(keep_alive_frame));
  return [held = std::move(held), stream = std::move(stream), frame = std::move(frame), clock = &clock,
          interval](BodySink& sink) { return keepalive_body(held, stream, frame, clock, interval, sink); };
}

asio::awaitable<Response> sse_connection_handler(Request request, SseStreamFactory factory,
                                                 std::shared_ptr<const std::string> path,
                                                 common::async::Clock& clock) {
  std::string correlation_id = correlation_id_from_headers(request.headers);
  std::optional<std::string> last_event_id = visible_first(request.headers, "last-event-id");
  common::log::info(kSseTarget, "vorda.sse.connection.open", {{"correlation_id", correlation_id}, {"path", *path}});
  SseStream stream = (*factory)(SseConnectionContext{correlation_id, std::move(last_event_id)});
  SseEvent keep_alive;
  keep_alive.comment = "keep-alive";
  Response response;
  response.status = 200;
  response.headers = {{"content-type", "text/event-stream"}, {"cache-control", "no-cache"}, {"x-accel-buffering", "no"}};
  SseStreamGuard guard(std::move(correlation_id), *path);
  if (!stream) {
    // A factory that gives no stream gives an empty one: the body ends at once.
    response.stream = [guard = std::make_shared<SseStreamGuard>(std::move(guard))](BodySink&) -> asio::awaitable<void> {
      co_return;
    };
    co_return response;
  }
  response.stream = sse_keepalive_stream(std::move(guard), std::move(stream), encode_sse_event(keep_alive), clock);
  co_return response;
}

Result<Router, VordaError> sse_route_router(std::string_view path, SseStreamFactory factory,
                                            common::async::Clock& clock) {
  bool refused = path.empty() || path.front() != '/';
  for (std::size_t at = 0; !refused && at < path.size(); ++at) {
    refused = path[at] == '/' && at + 1 < path.size() && (path[at + 1] == ':' || path[at + 1] == '*');
  }
  if (refused) return Err(VordaError::route_conflict("invalid SSE route path: \"" + std::string(path) + "\""));
  auto shared_path = std::make_shared<const std::string>(path);
  Router router;
  QV_TRY(router.route(path, HttpMethod::Get, [factory, shared_path, clock = &clock](Request request) {
    return sse_connection_handler(std::move(request), factory, shared_path, *clock);
  }));
  return router;
}

}  // namespace quorvel::vorda
