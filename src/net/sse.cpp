#include "net/sse.hpp"

#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <memory>

#include "common/ascii.hpp"

namespace quorvel::net {

Result<void, NetError> SseParser::feed(std::string_view chunk, std::vector<SseEvent>& out) {
  if (!started_) {
    // The byte order mark is only skipped at the very start of the stream,
    // which may arrive split over chunks.
    partial_.append(chunk);
    constexpr std::string_view kBom = "\xEF\xBB\xBF";
    if (partial_.size() < kBom.size() && kBom.starts_with(partial_)) return {};
    started_ = true;
    std::string head = std::move(partial_);
    partial_.clear();
    std::string_view rest(head);
    if (rest.starts_with(kBom)) rest.remove_prefix(kBom.size());
    return feed(rest, out);
  }
  std::size_t pos = 0;
  if (after_cr_ && !chunk.empty()) {
    // A CR that ended the last chunk already ended its line; the LF of its
    // CR LF pair is dropped here.
    if (chunk[0] == '\n') pos = 1;
    after_cr_ = false;
  }
  while (pos < chunk.size()) {
    const std::size_t end = chunk.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) {
      partial_.append(chunk.substr(pos));
      break;
    }
    std::string_view text = chunk.substr(pos, end - pos);
    if (!partial_.empty()) {
      partial_.append(text);
      line(partial_, out);
      partial_.clear();
    } else {
      line(text, out);
    }
    if (chunk[end] == '\r') {
      if (end + 1 < chunk.size()) {
        pos = chunk[end + 1] == '\n' ? end + 2 : end + 1;
      } else {
        after_cr_ = true;
        pos = end + 1;
      }
    } else {
      pos = end + 1;
    }
  }
  if (partial_.size() + data_.size() + type_.size() > max_pending_) {
    partial_.clear();
    data_.clear();
    return Err(NetError::body_too_large(max_pending_));
  }
  return {};
}

void SseParser::line(std::string_view text, std::vector<SseEvent>& out) {
  if (text.empty()) {
    if (has_data_) {
      SseEvent e;
      if (!type_.empty()) e.type = type_;
      e.data = std::move(data_);
      if (!e.data.empty() && e.data.back() == '\n') e.data.pop_back();
      e.id = last_id_;
      e.retry = pending_retry_;
      out.push_back(std::move(e));
    }
    data_.clear();
    has_data_ = false;
    type_.clear();
    pending_retry_.reset();
    return;
  }
  if (text[0] == ':') return;
  const std::size_t colon = text.find(':');
  const std::string_view name = text.substr(0, colon);
  std::string_view value;
  if (colon != std::string_view::npos) {
    value = text.substr(colon + 1);
    if (value.starts_with(' ')) value.remove_prefix(1);
  }
  if (name == "data") {
    data_.append(value);
    data_ += '\n';
    has_data_ = true;
  } else if (name == "event") {
    type_ = std::string(value);
  } else if (name == "id") {
    if (value.find('\0') == std::string_view::npos) last_id_ = std::string(value);
  } else if (name == "retry") {
    if (value.empty() || value.size() > 19) return;
    std::uint64_t n = 0;
    for (char c : value) {
      if (c < '0' || c > '9') return;
      n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    retry_ = n;
    pending_retry_ = n;
  }
}

boost::asio::awaitable<Result<Response, NetError>> stream_events(HttpClient& client, Request request,
                                                                  std::function<void(const SseEvent&)> on_event) {
  const bool has_accept = std::any_of(request.headers.begin(), request.headers.end(),
                                      [](const Header& h) { return common::iequals(h.name, "accept"); });
  if (!has_accept) request.headers.push_back({"Accept", "text/event-stream"});
  auto parser = std::make_shared<SseParser>(request.max_body_bytes.value_or(std::uint64_t{64} << 20));
  // A stream may run as long as it is wanted; what it costs in memory is
  // what the parser holds back, which the parser bounds.
  if (!request.max_streamed_bytes) request.max_streamed_bytes = UINT64_MAX;
  auto sink = [parser, on_event = std::move(on_event)](std::string_view chunk) -> Result<void, NetError> {
    std::vector<SseEvent> events;
    auto r = parser->feed(chunk, events);
    for (const auto& e : events) on_event(e);
    return r;
  };
  co_return co_await client.send_streaming(std::move(request), std::move(sink));
}

}  // namespace quorvel::net
