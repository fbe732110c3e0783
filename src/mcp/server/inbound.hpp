// handle_inbound: what the server does with one message text it read.
//
// A text shaped like a response (an object without "method" that has
// "result" or "error") is a client's answer to a server request: matched
// against the session's PendingServerRequests and never answered; one that
// does not read as a response, or matches nothing, is a DEBUG event on
// target quorvel_mcp::server::core ("inbound response-shaped message failed
// to parse" with `err`; "inbound JSON-RPC response matched no pending
// server request" with `id` and `outcome`). Anything else is read as a
// request: a text that does not read as one (not JSON, a batch, a member
// outside the request's) is answered {"jsonrpc":"2.0","id":null,"error":
// {"code":-32700,"message":"Parse error"}}, unmeasured. A request is
// dispatched within its RequestScope (its progress token, the session, the
// line's sender), timed on the monotonic clock and recorded in the request
// metrics (notifications too), and answered with its id unchanged unless it
// is a notification.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/value/value.hpp"
#include "mcp/caller_identity.hpp"
#include "mcp/json_rpc.hpp"
#include "mcp/server/server_core.hpp"

namespace quorvel::mcp {

// Writes one request or notification of the server's own to the client.
using OutboundSender = std::function<boost::asio::awaitable<Result<void, McpError>>(JsonRpcRequest message)>;

// Handed in with each message by the transport.
struct RequestContext {
  std::optional<CallerIdentity> caller;
  OutboundSender sender;
};

// What one dispatch runs within. Nothing reads it yet; it is the place for
// progress notifications and server requests of a handler.
struct RequestScope {
  std::optional<core::Value> progress_token;
  ServerSession* session = nullptr;
  OutboundSender sender;
};

bool is_response_shaped(const core::Value& message);

// The "_meta"."progressToken" member of a request's params, if any.
std::optional<core::Value> progress_token_of(const JsonRpcRequest& request);

// The reply text, if any. Never fails. The session must outlive the call.
boost::asio::awaitable<std::optional<std::string>> handle_inbound(RequestContext context, ServerSession& session,
                                                                  std::string text);

}  // namespace quorvel::mcp
