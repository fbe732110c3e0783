// The request discipline of the edge types that call an HTTP service: a new
// client for each execution, the URL as the configured base text followed
// by the operation's path (no separator added or removed), every path text
// from an input percent-encoded as exactly one segment and every query
// value as a query value, JSON bodies sent as application/json, the status
// as decimal text, and the request-failed and parse-failed texts with the
// client's or the parser's error as source.
//
// The client keeps its safe forms: http and https only, no redirect
// followed (a redirect answer is returned as it is), the header check, the
// body cap, and URL credentials and key-like query values masked in every
// error text. The client's default time limits stay, so a silent service
// cannot hold an execution for ever.
//
// Deliberate behaviour: every status is an answer (a 401 with a JSON body is a
// normal result; a 204 without a body fails to parse wherever the operation
// parses); bearer_token and api_key travel only in the Authorization header,
// and a value holding a control byte fails as request-failed with nothing
// sent. Docker run whose create answer has no string Id starts nothing.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "core/node/node.hpp"
#include "core/node/node_error.hpp"
#include "core/value/value.hpp"
#include "net/http_client.hpp"
#include "nodes/edge/edge_frame.hpp"

namespace quorvel::nodes::edge {

// `text` (the input `input`) as one path segment, percent-encoded. A text
// made only of dots is refused with InvalidInput naming the input, since
// "." and ".." would act as relative steps once placed in the URL.
Result<std::string, core::NodeError> path_segment(std::string_view input, std::string_view text);
// `text` percent-encoded as a query value.
std::string query_value(std::string_view text);

struct EdgeRequest {
  std::string method = "GET";
  std::string path;  // literal parts and path_segment()s, then "?" and query pairs
  std::optional<core::Value> json;  // a JSON body, sent as application/json
  // Sent as given. A value holding CR, LF or another control byte fails the
  // send (the request-failed text, nothing sent) and the text never repeats
  // the value, so a configured secret stays out of every message.
  net::Headers headers;
  bool parse_json = true;           // the answer's body is JSON, given as `result`
  // The operation's texts, each with one "{}" for the error's own text.
  std::string request_failed;
  std::string parse_failed;
};

struct EdgeReply {
  std::string status;  // "200", "404"
  core::Value result;  // the parsed body; Null when not parsed
  std::string body;    // the body as received
};

// Sends `request` to `base` + its path with a client of its own on the
// io_context of the awaiting coroutine. Every status is an answer; a send
// failure gives ExecutionFailed(request_failed) and a body that is not JSON
// ExecutionFailed(parse_failed), each with the error as source.
boost::asio::awaitable<Result<EdgeReply, core::NodeError>> send_edge_request(std::string base, EdgeRequest request);

// Sends `request` as send_edge_request does and gives the operation's
// outputs "result", "status" and `message`. The result is the parsed body,
// or with `text_body` the body as received, as text: invalid UTF-8
// sequences become U+FFFD.
boost::asio::awaitable<Result<core::ValueMap, core::NodeError>> answer_edge_request(std::string base,
                                                                                   EdgeRequest request,
                                                                                   std::string message,
                                                                                   bool text_body = false);

// The "Authorization" header carrying `token` as a bearer credential.
net::Header bearer_header(std::string_view token);

// An edge type that waits on the network.
using EdgeHttpNode = EdgeShell<core::Node>;

// A configuration string, or `fallback` when the key is absent or holds
// another kind. An empty string is a value.
std::string config_string(const core::ValueMap& config, std::string_view key, std::string_view fallback);
std::optional<std::string> config_optional_string(const core::ValueMap& config, std::string_view key);

// `text` with its first "{}" replaced by `detail`.
std::string fill(std::string_view text, std::string_view detail);

}  // namespace quorvel::nodes::edge
