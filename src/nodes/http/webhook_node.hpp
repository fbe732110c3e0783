// WebhookNode: one execution opens a listener on "0.0.0.0:<port chosen by
// the system>", logs INFO "WebhookNode listening" with `listening_url`,
// and waits for one acceptable request (configured path, allowed method),
// which it answers "200 OK" and returns as method, path, headers, body and
// query parameters. A wrong path gets the 45-byte 404 reply, a method not
// allowed the 54-byte 405 reply, and waiting goes on. `start` false returns
// {"listening_url": ""} without opening anything. The deadline
// (`timeout_ms`, default 60000) ends the execution with Timeout.
//
// Reading: our own small reader, no server library. A request is read until
// the end of its header block and then its Content-Length body, over as
// many reads as needed, never more than 65536 bytes in all (a longer
// request is judged on its first 65536 bytes). Connections are served side
// by side, each with an idle limit, so silent clients cannot hold the
// listener; a request that is not UTF-8 or whose request line has fewer
// than two parts ends the execution with ExecutionFailed and no reply.
//
// The listener binds every IPv4 interface, as a webhook must be reachable
// from outside; run it only where that is intended.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "core/node/node.hpp"
#include "core/value/value.hpp"

namespace quorvel::nodes::http {

inline constexpr std::size_t kWebhookMaxRequestBytes = 65536;
inline constexpr std::chrono::seconds kWebhookIdleLimit{10};

// The parts of one request as the node returns them, or the message of the
// failure that ends the execution.
struct WebhookRequest {
  std::string method;  // as received
  std::string path;
  std::string query;
  core::ValueMap headers;
  core::Value body;
};
Result<WebhookRequest, std::string> parse_webhook_request(std::string_view bytes);

// Query pairs taken literally: "a=1&b&&c=&a=2" -> {a: "2", b: "", c: ""}.
core::ValueMap webhook_query_params(std::string_view query);

// How many bytes of `bytes` make a complete request: the header block and
// its Content-Length body, capped at 65536; 0 while more are needed.
std::size_t webhook_request_complete(std::string_view bytes);

std::unique_ptr<core::NodeFactory> make_webhook_node_factory();

}  // namespace quorvel::nodes::http
