// WebSocketNode: one WebSocket exchange per execution with the configured
// `url` (ws or wss only; wss trusts the system roots and any test CA the
// net layer was given): "connect", "send", "receive", "send_and_receive" or
// "close" (which opens nothing). Every networked action opens its own
// connection and gives it up when the execution ends.
//
// Limits: opening a connection and waiting for one message each have
// `message_timeout_ms` (default 30000); an incoming message above
// kWebSocketMaxMessageBytes fails the receive ("WebSocket receive failed:
// ...") and the connection is closed with 1009. The URL is masked in every
// error text.
//
// Received messages: text parsed as JSON when it parses, else the text;
// binary as Bytes; the peer's close as "close: <code> <reason>", or "close"
// when its frame carried no code. Pings are answered by the connection and
// never returned. "send" ends with a close frame carrying 1000.
#pragma once

#include <cstdint>
#include <memory>

#include "core/node/node.hpp"

namespace quorvel::nodes::http {

inline constexpr std::uint64_t kWebSocketMaxMessageBytes = std::uint64_t{16} << 20;

std::unique_ptr<core::NodeFactory> make_websocket_node_factory();

}  // namespace quorvel::nodes::http
