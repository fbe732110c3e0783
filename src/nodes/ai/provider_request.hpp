// One request to a model provider, as every AI node sends it: the check of
// the authentication headers before anything leaves the process, the POST
// itself (redirects off, the client's response cap, a whole-request
// timeout), and the error texts of a failed exchange, which never carry the
// request URL (a Google URL holds the API key).
//
// Pure helpers; safe from any thread.
//
// A reply over the client's cap is the node's read failure. The vision,
// audio and image nodes parse the reply (reply_json) before looking at its
// status, so an error reply that is not JSON fails as unreadable.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/node/node_error.hpp"
#include "net/http_client.hpp"
#include "nodes/ai/chat_wire.hpp"

namespace quorvel::nodes::ai {

// Responses and answers quoted in error messages are cut to this many bytes
// (on a character boundary at or before it).
inline constexpr std::size_t kQuotedBodyBytes = 500;

// ExecutionFailed "invalid API key header: the value of '<name>' holds a
// control character" for the first header of `wire` whose value the HTTP
// client would refuse; nothing when all pass. The value itself is never
// quoted.
std::optional<core::NodeError> invalid_key_header(const ChatHttpRequest& wire);
std::optional<core::NodeError> invalid_key_header(const std::vector<std::pair<std::string, std::string>>& headers);

// The POST of `wire` as a JSON body, with `timeout` for the whole exchange.
net::Request provider_post(const ChatHttpRequest& wire, std::chrono::milliseconds timeout);

// `text` without the request URL the HTTP client names in its errors
// ("POST <url>: "), in whatever form it wrote it.
std::string without_request_url(std::string text);

// The texts of a failed single-call exchange: `request_failed` prefixes a
// transport failure or timeout, `read_failed` a body that cannot be read
// (it passes the client's response cap).
struct ExchangeTexts {
  std::string_view request_failed;
  std::string_view read_failed;
};

// Sends `request` once on the HTTP client of the io_context the caller runs
// on and gives the whole response, whatever its status. Failures are
// ExecutionFailed "<texts.request_failed><why>" or
// "<texts.read_failed><why>" with the client's text, the URL left out, as
// source; cancellation gives Cancelled.
boost::asio::awaitable<Result<net::Response, core::NodeError>> send_to_provider(net::Request request,
                                                                                ExchangeTexts texts);

// True for a status from 200 to 299.
constexpr bool is_success_status(int status) noexcept { return status >= 200 && status <= 299; }

// The body of `response` parsed as JSON; a body that is not UTF-8 or not
// JSON fails with ExecutionFailed "<prefix><why>", the reason as source.
Result<core::Value, core::NodeError> reply_json(const net::Response& response, std::string_view prefix);

// `text` cut for quoting in a message: at most kQuotedBodyBytes bytes,
// never splitting a character.
std::string quoted_body(std::string_view text);

}  // namespace quorvel::nodes::ai
