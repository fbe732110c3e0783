#include "nodes/http/websocket_node.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>

#include <chrono>
#include <utility>

#include "common/redact/url_mask.hpp"
#include "core/nodes/node_support.hpp"
#include "core/runtime/execution_context.hpp"
#include "core/value/json.hpp"
#include "net/websocket_client.hpp"
#include "nodes/http/auth.hpp"
#include "nodes/http/http_nodes.hpp"
#include "nodes/support/node_errors.hpp"
#include "nodes/support/param_rows.hpp"
#include "nodes/support/shared_http_client.hpp"

namespace quorvel::nodes::http {

namespace {

namespace asio = boost::asio;
using core::NodeError;
using core::Value;
using core::ValueMap;
using Kind = core::ParamType::Kind;
using namespace asio::experimental::awaitable_operators;

constexpr std::string_view kType = "WebSocketNode";

ValueMap status(std::string_view s) {
  ValueMap out;
  out.insert("status", Value(std::string(s)));
  return out;
}

net::WsMessage outgoing(const Value& v) {
  if (const core::SharedText* s = v.as_string()) return net::WsMessage{s->str(), false};
  if (const core::SharedBytes* b = v.as_bytes()) return net::WsMessage{b->str(), true};
  return net::WsMessage{core::json::write(v), false};
}

class WebSocketNode final : public core::nodes::ParamListNode {
 public:
  WebSocketNode(std::string url, std::int64_t timeout_ms)
      : core::nodes::ParamListNode(
            instance_params({
                {"action", Kind::String, "WebSocket action: connect, send, receive, close, send_and_receive", true},
                {"message", Kind::Any, "Message to send (required for send/send_and_receive)"},
            }),
            instance_params({
                {"message", Kind::Any, "Received message"},
                {"status", Kind::String, "Connection status"},
                {"error", Kind::String, "Error message if any"},
            })),
        url_(std::move(url)),
        timeout_ms_(timeout_ms) {}

  std::string_view type_name() const override { return kType; }

  asio::awaitable<Result<ValueMap, NodeError>> execute(ValueMap inputs, const core::ExecutionContext& ctx) const override {
    WebSocketInputs in = take_websocket_inputs(inputs);
    inputs.clear();
    if (!in.action) co_return Err(NodeError::missing_input("action"));
    const std::string& action = *in.action;
    if (action == "close") co_return status("disconnected");
    const bool sends = action == "send" || action == "send_and_receive";
    if (!sends && action != "connect" && action != "receive") {
      co_return Err(NodeError::invalid_input("action", "one of: connect, send, receive, close, send_and_receive", action));
    }
    if (sends && !in.message) co_return Err(NodeError::missing_input("message"));

    const std::chrono::nanoseconds limit = duration_from_ms(static_cast<std::uint64_t>(timeout_ms_));
    // The client counts in milliseconds and must be able to add the limit
    // to now; a limit of more than a century is no limit in practice.
    constexpr auto kCentury = std::chrono::hours(24 * 365 * 100);
    const auto limit_ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::min<std::chrono::nanoseconds>(limit, kCentury));
    net::WebSocketClientOptions options;
    options.connect_timeout = limit_ms;
    options.max_message_bytes = kWebSocketMaxMessageBytes;
    asio::io_context* io = io_context_of(co_await asio::this_coro::executor);
    if (io == nullptr) co_return Err(NodeError::execution_failed("WebSocket connection failed: the execution runs on no io_context"));
    auto connected = co_await net::WebSocketClient::connect(*io, url_, options);
    if (!connected) {
      const net::NetError& e = connected.error();
      if (e.kind() == net::NetError::Kind::ConnectTimeout) co_return Err(NodeError::timeout(limit));
      if (e.kind() == net::NetError::Kind::Cancelled) co_return Err(NodeError::cancelled());
      const std::string why = e.to_string();
      if (action == "connect") {
        co_return Err(failed_with_source(
            "WebSocket connection to " + common::redact::mask_url_secrets(url_) + " failed: " + why, why));
      }
      co_return Err(failed_with_source("WebSocket connection failed: " + why, why));
    }
    std::unique_ptr<net::WebSocketClient> ws = std::move(*connected);
    if (action == "connect") co_return status("connected");

    if (sends) {
      auto sent = co_await ws->send(outgoing(*in.message));
      if (!sent) {
        const std::string why = sent.error().to_string();
        co_return Err(failed_with_source("WebSocket send failed: " + why, why));
      }
      if (action == "send") {
        // The close handshake is bounded too: a peer that never answers
        // must not hold the execution.
        auto closed = co_await (ws->close(net::kWsNormalClosure) || ctx.clock().sleep_for(limit));
        if (closed.index() == 0 && !std::get<0>(closed)) {
          const std::string why = std::get<0>(closed).error().to_string();
          if (std::get<0>(closed).error().kind() != net::NetError::Kind::Closed) {
            co_return Err(failed_with_source("WebSocket close failed: " + why, why));
          }
        }
        co_return status("sent");
      }
    }

    // Receive one item under a limit that starts now.
    auto got = co_await (ws->read() || ctx.clock().sleep_for(limit));
    if (got.index() == 1) co_return Err(NodeError::timeout(limit));
    auto& read = std::get<0>(got);
    if (!read) {
      const net::NetError& e = read.error();
      if (e.kind() == net::NetError::Kind::Closed) {
        if (auto close = ws->peer_close()) {
          ValueMap out = status("received");
          out.insert("message", Value(close->code == 1005 ? std::string("close")
                                                          : "close: " + std::to_string(close->code) + " " + close->reason));
          co_return out;
        }
        co_return status("disconnected");
      }
      if (e.kind() == net::NetError::Kind::Cancelled) co_return Err(NodeError::cancelled());
      const std::string why = e.to_string();
      co_return Err(failed_with_source("WebSocket receive failed: " + why, why));
    }
    ValueMap out = status("received");
    if (read->binary) {
      out.insert("message", Value::bytes(read->data));
    } else {
      auto json = core::json::read(read->data);
      out.insert("message", json ? std::move(*json) : Value(std::move(read->data)));
    }
    co_return out;
  }

 private:
  std::string url_;
  std::int64_t timeout_ms_;
};

}  // namespace

std::unique_ptr<core::NodeFactory> make_websocket_node_factory() {
  return make_http_factory(websocket_metadata(), [](ValueMap config) -> core::NodeResult {
    const Value* url = config.get("url");
    if (url == nullptr || url->as_string() == nullptr) return Err(NodeError::missing_input("url"));
    std::int64_t timeout_ms = 30000;
    if (const Value* v = config.get("message_timeout_ms"); v != nullptr && v->as_integer() != nullptr) {
      timeout_ms = *v->as_integer();
    }
    return std::shared_ptr<const core::Node>(std::make_shared<WebSocketNode>(url->as_string()->str(), timeout_ms));
  });
}

}  // namespace quorvel::nodes::http
