// WebhookNode: one execution opens a listener on "<host>:<port chosen by
// the system>" (configuration `host`, an IPv4 or IPv6 address, default
// "127.0.0.1"; a text that is no address fails creation with InvalidInput
// "host"), logs INFO "WebhookNode listening" with `listening_url`, and waits
// for one acceptable request (configured path, allowed method), which it
// answers "200 OK" and returns as method, path, headers, body and query
// parameters. A wrong path gets the 45-byte 404 reply, a method not allowed
// the 54-byte 405 reply, a request that is not UTF-8 or whose request line
// has fewer than two parts the 47-byte 400 reply, and waiting goes on. Only
// an accepted request, the deadline or a listener that cannot be opened or
// accept ends the execution: nothing a peer sends (garbage, a reset, a
// request cut short, silence) does. `start` false returns
// {"listening_url": ""} without opening anything. The deadline
// (`timeout_ms`, default 60000) ends the execution with Timeout.
//
// Reading: our own small reader, no server library. A request is read until
// the end of its header block and then its Content-Length body, over as
// many reads as needed, never more than 65536 bytes in all (a longer
// request is judged on its first 65536 bytes). Up to 256 connections are
// served side by side (more wait in the listen queue), each given 10
// seconds in all from its accept to deliver its request, so neither silent
// nor slow clients can hold the listener.
//
// Binding every interface ("0.0.0.0" or "::") makes the webhook reachable
// from outside; it is the caller's choice, never the default.
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "core/node/node.hpp"
#include "core/value/value.hpp"

namespace quorvel::nodes::http {

inline constexpr std::size_t kWebhookMaxRequestBytes = 65536;
// How long one connection may take, from its accept, to deliver its request.
inline constexpr std::chrono::seconds kWebhookRequestDeadline{10};
inline constexpr std::string_view kWebhookDefaultHost = "127.0.0.1";

// The parts of one request as the node returns them, or why it is refused
// (answered 400).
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

// The listening URL: "http://", the local address (an IPv6 one in brackets),
// ":", the port and `path` as it is.
std::string webhook_listening_url(const boost::asio::ip::tcp::endpoint& local, std::string_view path);

std::unique_ptr<core::NodeFactory> make_webhook_node_factory();

}  // namespace quorvel::nodes::http
