// WebSocketClient: an outbound WebSocket connection (ws:// or wss://) on
// Boost.Beast, run by the owner's io_context.
//
// Thread safety: as WebSocket (at most one read and one write outstanding);
// every operation runs on the connection's own strand, so the awaiting
// coroutines may run on any thread of the io_context. Destroy the client
// before its io_context.
//
// Safe forms, as for HttpClient: only ws and wss (anything else fails with
// UnsupportedScheme before any I/O); TLS verifies the peer against the
// system roots plus an optional CA file, and checks the host name or IP
// address; extra handshake headers must have token names and values free
// of control bytes; every message has a cap; a zero time limit has expired,
// it never means "no limit". Error texts mask URL credentials.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "net/http_client.hpp"
#include "net/net_error.hpp"
#include "net/websocket.hpp"

namespace boost::asio {
class io_context;
}

namespace quorvel::net {

struct WebSocketClientOptions {
  // Resolving, connecting, TLS and the upgrade together.
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(10)};
  // Unset: a connection may stay quiet for ever. Set: when nothing arrives
  // for this long the connection is closed and read() fails with Timeout.
  std::optional<std::chrono::milliseconds> read_timeout;
  // A larger incoming message fails read() with MessageTooLarge and closes
  // the connection with 1009.
  std::uint64_t max_message_bytes = std::uint64_t{16} << 20;
  // A PEM file of CA certificates trusted besides the system roots.
  std::optional<std::string> extra_ca_file;
  // More headers for the upgrade request, in order.
  Headers headers;
  std::string user_agent = "quorvel";
};

class WebSocketClient final : public WebSocket {
 public:
  // Connects and upgrades. Errors: InvalidUrl, UnsupportedScheme,
  // InvalidHeader (before any I/O); Connect, ConnectTimeout, Tls, and
  // Handshake when the server does not switch protocols.
  static boost::asio::awaitable<Result<std::unique_ptr<WebSocketClient>, NetError>> connect(
      boost::asio::io_context& io, std::string url, WebSocketClientOptions options = {});

  ~WebSocketClient() override;
  WebSocketClient(const WebSocketClient&) = delete;
  WebSocketClient& operator=(const WebSocketClient&) = delete;

  boost::asio::awaitable<Result<WsMessage, NetError>> read() override;
  boost::asio::awaitable<Result<void, NetError>> send(WsMessage message) override;
  boost::asio::awaitable<Result<void, NetError>> ping(std::string payload = {}) override;
  boost::asio::awaitable<Result<void, NetError>> close(std::uint16_t code = kWsNormalClosure,
                                                       std::string reason = {}) override;
  std::optional<WsClose> peer_close() const override;
  std::uint64_t pongs_received() const override;
  bool is_open() const override;

  struct Impl;

 private:
  explicit WebSocketClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvel::net
