// One request to a model provider, as every AI node sends it: the check of
// the authentication headers before anything leaves the process, the POST
// itself (redirects off, the client's response cap, a whole-request
// timeout), and the error texts of a failed exchange, which never carry the
// request URL (a Google URL holds the API key).
//
// Pure helpers; safe from any thread.
#pragma once

#include <chrono>
#include <optional>
#include <string>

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

// The POST of `wire` as a JSON body, with `timeout` for the whole exchange.
net::Request provider_post(const ChatHttpRequest& wire, std::chrono::milliseconds timeout);

// `text` without the request URL the HTTP client names in its errors
// ("POST <url>: "), in whatever form it wrote it.
std::string without_request_url(std::string text);

// ExecutionFailed `message` whose source is ExecutionFailed `source_text`.
core::NodeError failed_with_source(std::string message, const std::string& source_text);

}  // namespace quorvel::nodes::ai
