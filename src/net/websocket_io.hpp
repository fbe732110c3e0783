// The WebSocket operations both ends share, over any Beast WebSocket stream
// (plain or TLS). Internal to the network layer: only its .cpp files
// include it, so Beast stays out of the public headers.
#pragma once

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/websocket.hpp>

#include <string>
#include <utility>

#include "net/websocket.hpp"

namespace quorvel::net::detail {

// Leaves out 1004 to 1006 and 1015, which the protocol reserves and which must not appear in a
// close frame. So 1000 and 4000 pass, while 1005 and 2000 do not.
inline bool is_sendable_close_code(std::uint16_t code) {
  return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) || (code >= 3000 && code <= 4999);
}

// Latches closed_ on the first failure or close, after which later operations report Closed
// without touching the stream. Owners set up the connection through stream() and only then use the
// WebSocket operations.
template <class NextLayer>
class WsEndpoint : public WebSocket {
 public:
  using Stream = boost::beast::websocket::stream<NextLayer>;

  template <class... Args>
  explicit WsEndpoint(Args&&... args) : ws_(std::forward<Args>(args)...) {
    // Beast runs this callback from within read operations, so the pong count advances only while
    // a read is in progress. It captures this, so the endpoint must stay at one address.
    ws_.control_callback([this](boost::beast::websocket::frame_type kind, boost::beast::string_view) {
      if (kind == boost::beast::websocket::frame_type::pong) ++pongs_;
    });
  }

  Stream& stream() { return ws_; }
  void set_max_message_bytes(std::uint64_t cap) {
    // Kept beside the stream's own limit because read() needs the number for its MessageTooLarge
    // error.
    cap_ = cap;
    ws_.read_message_max(cap);
  }

  boost::asio::awaitable<Result<WsMessage, NetError>> read() override {
    namespace ws = boost::beast::websocket;
    if (closed_) co_return Err(closed_error());
    boost::system::error_code ec;
    // async_read appends to the buffer, so leftovers would become the front of the next message.
    buffer_.clear();
    co_await ws_.async_read(buffer_, boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    if (ec) {
      // Every read error is final, whatever its kind; the next call gets Closed.
      closed_ = true;
      if (ec == ws::error::closed) {
        // Must come before closed_error(), which puts the peer's code in the text, such as "code
        // 1001".
        note_peer_close();
        co_return Err(closed_error());
      }
      if (ec == ws::error::message_too_big || ec == ws::error::buffer_overflow) {
        co_return Err(NetError::message_too_large(cap_));
      }
      if (ec == boost::beast::error::timeout) co_return Err(NetError::make(NetError::Kind::Timeout, "no message"));
      co_return Err(NetError::make(NetError::Kind::Transport, ec.message()));
    }
    WsMessage m;
    m.binary = ws_.got_binary();
    m.data = boost::beast::buffers_to_string(buffer_.data());
    buffer_.clear();
    co_return m;
  }

  boost::asio::awaitable<Result<void, NetError>> send(WsMessage message) override {
    if (closed_) co_return Err(closed_error());
    boost::system::error_code ec;
    // The flag is stream state that applies to the next message written, so it is set before the
    // write, and sends must not overlap.
    ws_.binary(message.binary);
    // The buffer only points at message.data; the by-value parameter keeps those bytes alive in
    // the coroutine frame until the write ends.
    co_await ws_.async_write(boost::asio::buffer(message.data),
                             boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    co_return failure(ec);
  }

  boost::asio::awaitable<Result<void, NetError>> ping(std::string payload) override {
    // A control frame carries at most 125 bytes of payload. An oversized ping is refused without
    // closing the connection.
    if (payload.size() > 125) {
      co_return Err(NetError::make(NetError::Kind::InvalidRequest, "ping payload over 125 bytes"));
    }
    if (closed_) co_return Err(closed_error());
    boost::system::error_code ec;
    co_await ws_.async_ping(boost::beast::websocket::ping_data(payload.data(), payload.size()),
                            boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    co_return failure(ec);
  }

  boost::asio::awaitable<Result<void, NetError>> close(std::uint16_t code, std::string reason) override {
    if (!is_sendable_close_code(code)) {
      co_return Err(NetError::make(NetError::Kind::InvalidRequest, "close code " + std::to_string(code)));
    }
    // The two-byte code shares the 125-byte control payload, leaving 125 - 2 = 123 for the reason.
    if (reason.size() > 123) {
      co_return Err(NetError::make(NetError::Kind::InvalidRequest, "close reason over 123 bytes"));
    }
    if (closed_) co_return Err(closed_error());
    // Set before the suspension, so operations started while the close handshake runs are refused,
    // as is a second close().
    closed_ = true;
    boost::system::error_code ec;
    boost::beast::websocket::close_reason why(static_cast<boost::beast::websocket::close_code>(code),
                                             boost::beast::string_view(reason.data(), reason.size()));
    co_await ws_.async_close(why, boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    // A code other than none means that the peer's close frame arrived, even if the handshake then
    // reported an error.
    if (ws_.reason().code != boost::beast::websocket::close_code::none) note_peer_close();
    if (ec && ec != boost::beast::websocket::error::closed) {
      co_return Err(NetError::make(NetError::Kind::Transport, ec.message()));
    }
    co_return Result<void, NetError>{};
  }

  std::optional<WsClose> peer_close() const override { return peer_close_; }
  std::uint64_t pongs_received() const override { return pongs_; }
  bool is_open() const override { return !closed_ && ws_.is_open(); }

  // Drops the connection without a close handshake.
  void abort() {
    closed_ = true;
    boost::system::error_code ignored;
    boost::beast::get_lowest_layer(ws_).socket().close(ignored);
  }

 private:
  // Copies the reason, since the stream owns the original. Call it only once the stream holds the
  // peer's close frame.
  void note_peer_close() {
    const auto& why = ws_.reason();
    peer_close_ = WsClose{static_cast<std::uint16_t>(why.code), std::string(why.reason.data(), why.reason.size())};
  }
  NetError closed_error() const {
    if (peer_close_) return NetError::make(NetError::Kind::Closed, "code " + std::to_string(peer_close_->code));
    return NetError::make(NetError::Kind::Closed, "WebSocket is closed");
  }
  // Turns the outcome of a write or ping into a result; any error also latches closed_.
  Result<void, NetError> failure(const boost::system::error_code& ec) {
    if (!ec) return {};
    closed_ = true;
    if (ec == boost::beast::websocket::error::closed) return Err(closed_error());
    if (ec == boost::beast::error::timeout) return Err(NetError::make(NetError::Kind::Timeout, "write"));
    return Err(NetError::make(NetError::Kind::Transport, ec.message()));
  }

  Stream ws_;
  boost::beast::flat_buffer buffer_;
  std::uint64_t cap_ = 0;
  std::uint64_t pongs_ = 0;
  bool closed_ = false;
  std::optional<WsClose> peer_close_;
};

}  // namespace quorvel::net::detail
