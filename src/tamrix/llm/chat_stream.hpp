// ChatStream: the text of one chat answer, piece by piece, as
// LlmClient::stream gives it; and the readers of the providers' streamed
// lines and events.
//
//   ChatStream s = client.stream(request);
//   while (auto item = co_await s.next()) {
//     if (!*item) { report(item->error()); break; }   // the one error item
//     show(**item);                                    // a text piece, maybe ""
//   }
//
// A stream yields zero or more text pieces and ends, or yields exactly one
// error and ends; never an error after a piece, except that a body cut off
// part way yields the pieces read before the cut, then its error. Failures
// known before any request (sampling, gate, routing, keys, URLs) make a
// stream of that one error. A network stream sends its request on the
// first next(), on the caller's executor, and hands out each piece as its
// line (or Bedrock frame) arrives; there is no retry. Only text travels:
// no tool calls, finish reason or usage.
//
// Thread safety: one consumer at a time. Dropping the stream abandons its
// request: the transfer is cancelled on its executor and the connection
// closed.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "tamrix/llm/deployment/llm_deployment.hpp"
#include "tamrix/llm/llm_client_error.hpp"

namespace quorvel::tamrix::llm {

using StreamItem = Result<std::string, LlmClientError>;

namespace detail {
struct StreamRequest;
struct StreamShared;
}  // namespace detail

class ChatStream {
 public:
  // A stream of `items`, then its end (the mock's pieces, a single error).
  explicit ChatStream(std::deque<StreamItem> items);
  // A stream that sends `request` on its first next().
  explicit ChatStream(std::unique_ptr<detail::StreamRequest> request);
  ChatStream(ChatStream&&) noexcept;
  ChatStream& operator=(ChatStream&&) noexcept;
  ChatStream(const ChatStream&) = delete;
  ChatStream& operator=(const ChatStream&) = delete;
  ~ChatStream();

  // The next item, or nothing once the stream has ended (and on every call
  // after that). Must run on an io_context executor for a network stream.
  boost::asio::awaitable<std::optional<StreamItem>> next();

 private:
  void abandon() noexcept;

  std::deque<StreamItem> ready_;
  std::unique_ptr<detail::StreamRequest> request_;  // until the first next()
  std::shared_ptr<detail::StreamShared> shared_;    // once sent
};

// One line of an OpenAI-dialect event stream: for "data: " + a JSON object
// whose "choices"[0]."delta"."content" is a string, that string ("" too);
// nothing for "data: [DONE]", role-only, tool-call, finish and usage
// chunks, lines without the "data: " prefix and text that is not JSON.
std::optional<std::string> parse_openai_stream_line(std::string_view line);

// The data of one Anthropic event (without "data: "): the "text" of a
// "content_block_delta" whose delta is a "text_delta"; nothing for every
// other event and for text that is not JSON.
std::optional<std::string> parse_anthropic_stream_event(std::string_view data);

// One line by wire protocol: "anthropic_messages" the data of a "data: "
// line through parse_anthropic_stream_event; "google_generate_content"
// google_stream_text_delta; "huggingface_inference" nothing; the others
// parse_openai_stream_line.
std::optional<std::string> parse_stream_line(deployment::WireProtocol wire, std::string_view line);

}  // namespace quorvel::tamrix::llm
