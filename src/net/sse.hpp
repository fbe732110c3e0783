// The event-stream reader: an incremental parser of a "text/event-stream"
// body by the WHATWG rules, and a client call that streams a response body
// into it.
//
// An SseParser is a plain value: not safe for concurrent use, cheap to make.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "net/http_client.hpp"
#include "net/net_error.hpp"

namespace quorvel::net {

struct SseEvent {
  std::string type = "message";  // the "event" field, "message" when absent
  std::string data;              // "data" lines joined by "\n"
  std::string id;                // the last event id seen on the stream so far
  std::optional<std::uint64_t> retry;  // a "retry" given since the previous event
  friend bool operator==(const SseEvent&, const SseEvent&) = default;
};

class SseParser {
 public:
  // `max_pending_bytes` bounds what a stream may hold back without finishing
  // an event (an endless line, or data lines without a blank line).
  explicit SseParser(std::uint64_t max_pending_bytes = std::uint64_t{64} << 20) : max_pending_(max_pending_bytes) {}

  // Feeds the next bytes of the stream; each event completed by them is
  // appended to `out`. Chunks may split lines, line ends (CR LF) and UTF-8
  // sequences anywhere. BodyTooLarge when the held-back bytes pass the cap;
  // the parser is then spent.
  Result<void, NetError> feed(std::string_view chunk, std::vector<SseEvent>& out);

  // The stream's last event id and reconnection time so far.
  const std::string& last_event_id() const { return last_id_; }
  std::optional<std::uint64_t> retry() const { return retry_; }

 private:
  void line(std::string_view text, std::vector<SseEvent>& out);

  std::uint64_t max_pending_;
  std::string partial_;          // bytes of an unfinished line
  bool started_ = false;         // the leading BOM was checked
  bool after_cr_ = false;        // the previous chunk ended in CR
  std::string data_;
  bool has_data_ = false;
  std::string type_;
  std::string last_id_;
  std::optional<std::uint64_t> retry_;
  std::optional<std::uint64_t> pending_retry_;
};

// Sends `request` (an Accept: text/event-stream header is added unless
// given) and hands each event of a 2xx body to `on_event` as it arrives.
// Gives the response (its body empty for 2xx) when the stream ends; the
// client's errors otherwise.
boost::asio::awaitable<Result<Response, NetError>> stream_events(HttpClient& client, Request request,
                                                                  std::function<void(const SseEvent&)> on_event);

}  // namespace quorvel::net
