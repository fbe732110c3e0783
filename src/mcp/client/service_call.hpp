// call_mcp_service: one tool call on an MCP service endpoint, over a fresh
// connection that lives for this call only (the enterprise executor's road
// to a service).
//
//   auto result = co_await call_mcp_service(io, "stdio://python3/-m/my_server", "sum", args, 30s);
//
// Endpoint forms, by case-sensitive prefix, in this order:
//   "stdio://" or "stdio:"  the rest cut at every "/", empty pieces dropped:
//                           the command, then its arguments (so neither an
//                           argument nor the command can hold a "/"). The
//                           command passes CommandValidator before anything
//                           starts; then StdioTransport, initialize with its
//                           notification, one tools/call.
//   "http://", "https://"   HttpTransport::create on the whole text (no URL
//                           check), one tools/call (id 1), no handshake.
//   anything else           Connection "unsupported MCP service endpoint
//                           scheme: <endpoint>".
// "invalid stdio endpoint: <endpoint>" when no piece is left. Each request
// is bounded by `timeout` on its own. Errors are the client's and the
// transports'; nothing is retried.
//
// A child started here is ended once the client has handed back its
// result (input closed, a grace period, SIGTERM, the grace again, SIGKILL;
// reaped): an answered call returns once that is done, through
// StdioTransport::close; a failed one (a time-out included) returns at once
// and leaves it to a thread of its own (close_in_background). A call
// dropped before that leaves it to the transport's own kill, which reaps it
// at once.
#pragma once

#include <chrono>
#include <string>

#include "core/value/value.hpp"
#include "mcp/client/client.hpp"
#include "mcp/transport/http_transport.hpp"
#include "mcp/transport/stdio_transport.hpp"

namespace boost::asio {
class io_context;
}

namespace quorvel::mcp {

struct ServiceCallOptions {
  // The child's environment, working directory, limits and close grace.
  StdioTransportOptions stdio;
  NetworkTransportOptions http;
  // The client's time-out clock; the real clock when null.
  common::async::Clock* clock = nullptr;
};

// `io` runs the HTTP client of an http(s) endpoint; a stdio child is served
// on the awaiting coroutine's executor.
McpTask<core::Value> call_mcp_service(boost::asio::io_context& io, std::string endpoint, std::string tool,
                                      core::Value arguments, std::chrono::nanoseconds timeout,
                                      ServiceCallOptions options = {});

}  // namespace quorvel::mcp
