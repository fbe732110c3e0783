/*
 * Turns events and comments into event-stream text and sends it through the handler's
 * ResponseWriter, where write() queues the text and flush() sends it. No stream state is kept
 * here: start() comes first and finish() last, and the writer refuses calls out of turn.
 */
#include "net/server/sse_writer.hpp"

#include <utility>

namespace quorvel::net::server {

namespace asio = boost::asio;
using Kind = NetError::Kind;

namespace {

bool has_line_break(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

}  // namespace

Result<std::string, NetError> format_event(const OutgoingEvent& event) {
  if (has_line_break(event.event)) return Err(NetError::make(Kind::InvalidRequest, "line break in an event type"));
  if (has_line_break(event.id) || event.id.find('\0') != std::string::npos) {
    return Err(NetError::make(Kind::InvalidRequest, "line break or NUL in an event id"));
  }
  std::string out;
  out.reserve(event.data.size() + event.event.size() + event.id.size() + 32);
  if (!event.event.empty()) out.append("event: ").append(event.event).append("\n");
  if (!event.id.empty()) out.append("id: ").append(event.id).append("\n");
  if (event.retry) out.append("retry: ").append(std::to_string(*event.retry)).append("\n");
  std::string_view data(event.data);
  // Runs at least once, so empty data still gives one "data: " line. "a\r\nb\n" gives "data: a",
  // "data: b" and an empty "data: ", which preserves the final line break.
  for (;;) {
    const std::size_t end = data.find_first_of("\r\n");
    out.append("data: ").append(data.substr(0, end)).append("\n");
    if (end == std::string_view::npos) break;
    // CR LF must count as one break, or it would add an empty data line.
    const std::size_t next = data.substr(end).starts_with("\r\n") ? end + 2 : end + 1;
    data.remove_prefix(next);
  }
  out.append("\n");
  return out;
}

asio::awaitable<Result<void, NetError>> SseWriter::start(Headers extra) {
  Headers headers{{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-cache"}};
  for (auto& h : extra) headers.push_back(std::move(h));
  co_return co_await response_.start_stream(200, std::move(headers));
}

asio::awaitable<Result<void, NetError>> SseWriter::send(const OutgoingEvent& event) {
  auto text = format_event(event);
  // A refused event returns before write(), so no part of it stays pending for a later flush.
  if (!text) co_return Err(std::move(text).error());
  if (auto w = response_.write(*text); !w) co_return w;
  co_return co_await response_.flush();
}

asio::awaitable<Result<void, NetError>> SseWriter::comment(std::string_view text) {
  if (has_line_break(text)) co_return Err(NetError::make(Kind::InvalidRequest, "line break in a comment"));
  // Ends without a blank line, so the client dispatches no event for it.
  std::string line = ": ";
  line.append(text).append("\n");
  if (auto w = response_.write(line); !w) co_return w;
  co_return co_await response_.flush();
}

asio::awaitable<Result<void, NetError>> SseWriter::finish() { co_return co_await response_.finish(); }

}  // namespace quorvel::net::server
