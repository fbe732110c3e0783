// WebSocket: one open WebSocket connection, either end. The server hands one
// to a route's handler; WebSocketClient (websocket_client.hpp) is one.
//
// Thread safety: at most one read() and one write (send, ping or close) may
// be outstanding at a time, awaited from coroutines on one strand. Pings
// from the peer are answered while a read() is outstanding.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "net/net_error.hpp"

namespace quorvel::net {

struct WsMessage {
  std::string data;
  bool binary = false;  // false: UTF-8 text
  friend bool operator==(const WsMessage&, const WsMessage&) = default;
};

// The code and reason of a close frame.
struct WsClose {
  std::uint16_t code = 1005;  // 1005: the frame carried no code
  std::string reason;
};

inline constexpr std::uint16_t kWsNormalClosure = 1000;
inline constexpr std::uint16_t kWsGoingAway = 1001;

class WebSocket {
 public:
  virtual ~WebSocket() = default;

  // The next text or binary message. Closed once the peer has closed (its
  // close frame is answered, and peer_close() tells its code), Timeout when
  // the read time limit passes, MessageTooLarge over the message cap (the
  // connection is then closed with 1009), Transport on other failures.
  virtual boost::asio::awaitable<Result<WsMessage, NetError>> read() = 0;
  // Sends one message; Closed once the connection is closed.
  virtual boost::asio::awaitable<Result<void, NetError>> send(WsMessage message) = 0;
  // Sends a ping with up to 125 bytes of payload (InvalidRequest beyond);
  // its pong is counted by pongs_received() during a later read().
  virtual boost::asio::awaitable<Result<void, NetError>> ping(std::string payload = {}) = 0;
  // Sends a close frame with `code` (1000-1003, 1007-1014 or 3000-4999, else
  // InvalidRequest) and waits for the peer's, then closes the connection.
  virtual boost::asio::awaitable<Result<void, NetError>> close(std::uint16_t code = kWsNormalClosure,
                                                               std::string reason = {}) = 0;

  // The peer's close frame, once one arrived.
  virtual std::optional<WsClose> peer_close() const = 0;
  // Pongs seen so far.
  virtual std::uint64_t pongs_received() const = 0;
  // True until either side has closed.
  virtual bool is_open() const = 0;
};

}  // namespace quorvel::net
