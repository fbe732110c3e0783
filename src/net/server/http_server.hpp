// HttpServer: the HTTP/1.1 server core, on the owner's asio io_context. It
// accepts on one host and port, reads requests (keep-alive, pipelining,
// chunked bodies, "100 Continue"), refuses smuggling framings and oversized
// heads and bodies, hands every request to one RequestHandler, cancels a
// handler whose client leaves, carries the WebSocket connections handlers
// accept, closes idle connections, and drains gracefully. Routing and
// middleware live above it.
//
// Thread safety: the server may run on any number of threads of its
// io_context; each connection runs on a strand of its own, so a handler is
// never entered twice at once for one connection, and requests of one
// connection are handled one after the other, in order. listen() is called
// before the io_context runs the server; drain() may be awaited from any
// coroutine; port() and connection_count() may be called from any thread.
// Destroying the server closes the listener and every connection and
// cancels their handlers; work still running then finishes once the
// io_context runs again.
//
// Safe forms, always on: the server alone frames a response (a handler's
// Content-Length, Transfer-Encoding and Connection headers are dropped,
// "Connection: close" only asks for the close); header names must be
// tokens and values free of control bytes other than tab; a request whose
// framing is ambiguous is refused with 400 and the connection closed.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "net/http_client.hpp"
#include "net/net_error.hpp"
#include "net/server/request_reader.hpp"
#include "net/websocket.hpp"

namespace boost::asio {
class io_context;
}

namespace quorvel::net::server {

struct ServerResponse {
  int status = 200;
  Headers headers;  // Content-Length and Connection are the server's
  std::string body;
};

struct ServerOptions {
  // The only caps on a request's size: a layer above with limits of its own
  // sets max_body_bytes above them, so that its own refusals answer.
  ReadLimits limits;
  // A kept-alive connection with no request for this long is closed.
  std::chrono::milliseconds idle_timeout{std::chrono::seconds(60)};
  // Reading one request, and writing one response part, must finish within
  // this; the connection is closed otherwise.
  std::chrono::milliseconds io_timeout{std::chrono::seconds(30)};
  // WebSocket messages larger than this close the connection with 1009.
  std::uint64_t websocket_max_message_bytes = std::uint64_t{16} << 20;
  // A WebSocket connection with nothing received for this long is closed.
  std::chrono::milliseconds websocket_idle_timeout{std::chrono::minutes(5)};
};

class Connection;
class WebSocketHandler;

// How a handler answers one request: either respond() once, or
// start_stream(), then write() and flush() as often as it likes, then
// finish(), or accept_websocket(). A handler that returns without answering
// gets a 500, as does one that throws before answering (the connection then
// closes); a stream it leaves open is finished for it, unless it threw: then
// the connection is cut without the last chunk, so the client sees the body
// end short.
//
// The writer is the handler's for the one call of handle() it was given to:
// use it from that coroutine (its awaits resume on the connection's
// strand), never after handle() returned. Errors common to every method:
// InvalidRequest when called out of turn; Transport once the connection is
// gone (the client left, a write timed out, or the drain deadline passed),
// and nothing of the response is sent from then on.
class ResponseWriter {
 public:
  // Sends the whole response, with its Content-Length (none for 204 and
  // 304; a HEAD request gets the head only). InvalidRequest for a status
  // outside 200..599; InvalidHeader for a header name that is not a token
  // or a value with control bytes.
  boost::asio::awaitable<Result<void, NetError>> respond(ServerResponse response);
  // Sends the status line and headers of a streamed response: chunked, or
  // for an HTTP/1.0 client ended by closing the connection. InvalidRequest
  // for a status outside 200..599, or 204 or 304; InvalidHeader as for
  // respond().
  boost::asio::awaitable<Result<void, NetError>> start_stream(int status, Headers headers);
  // Adds bytes to the pending chunk; nothing is sent until flush().
  // InvalidRequest without a stream started.
  Result<void, NetError> write(std::string_view bytes);
  // Sends the pending bytes as one chunk now (nothing when none are).
  // InvalidRequest without a stream started.
  boost::asio::awaitable<Result<void, NetError>> flush();
  // Flushes and ends the stream; the writer is done even when this fails.
  // InvalidRequest without a stream started.
  boost::asio::awaitable<Result<void, NetError>> finish();
  // Answers an upgrade request by handing the connection to `handler`: once
  // the request handler returns, the server sends 101 and runs `handler`
  // for the life of the connection, under the server's WebSocket limits
  // and timeouts (a drain closes it with 1001, a handler that throws with
  // 1011). A request handler that throws after accepting gets a 500
  // instead.
  // Synchronous: nothing is sent before handle() returns. InvalidRequest
  // when the request is not a WebSocket upgrade as the handshake requires
  // (a GET over HTTP/1.1 with Host, Connection naming "upgrade", Upgrade
  // naming "websocket", a Sec-WebSocket-Key of at most 24 bytes and
  // Sec-WebSocket-Version 13), when a response was started or a WebSocket
  // already accepted, or without a handler; the error's text says which.
  Result<void, NetError> accept_websocket(std::shared_ptr<WebSocketHandler> handler);

  // Whether the handler answered: responded, started a stream or accepted
  // a WebSocket.
  bool responded() const { return state_ != State::Fresh; }

 private:
  friend class Connection;
  enum class State { Fresh, Streaming, Done, Upgraded };
  explicit ResponseWriter(Connection& connection) : connection_(connection) {}

  Connection& connection_;
  State state_ = State::Fresh;
  // The request as it arrived, when it asked for an upgrade: the handler
  // may take its own copy apart.
  const ServerRequest* upgrade_request_ = nullptr;
  std::shared_ptr<WebSocketHandler> websocket_;
  std::string pending_;
  bool head_only_ = false;  // a HEAD request: the body is never sent
  bool chunked_ = true;     // false for an HTTP/1.0 client: the body ends at close
};

// The one handler of every request. It may take `request` apart (move its
// body out, say); the server reads nothing of it once handle() is entered.
// When the client leaves (end of stream, a shut sending side included, or a
// reset) while handle() runs, the handler is cancelled with terminal
// cancellation: the asio operation it awaits completes with
// operation_aborted (thrown under use_awaitable; a wait that cannot be
// cancelled ends the handler at its next await), every writer call fails
// with Transport, and the connection closes once handle() returns. A
// handler that throws gets its 500 when it had not answered, and the
// connection closes; what it throws is logged, unless its client left.
// While a client has pipelined more than a request head's worth
// (ReadLimits.max_head_bytes) behind the request, the server reads no
// further until the handler is done, and sees it leave only then.
class RequestHandler {
 public:
  virtual ~RequestHandler() = default;
  virtual boost::asio::awaitable<void> handle(ServerRequest& request, ResponseWriter& response) = 0;
};

// The handler of one WebSocket connection, given to accept_websocket():
// runs on the connection's strand for the life of the connection, with the
// upgrade request as it arrived (whatever the request handler took out of
// its own copy); when it returns, a connection still open is closed with
// 1000.
class WebSocketHandler {
 public:
  virtual ~WebSocketHandler() = default;
  virtual boost::asio::awaitable<void> run(const ServerRequest& upgrade, WebSocket& socket) = 0;
};

class HttpServer {
 public:
  HttpServer(boost::asio::io_context& io, std::shared_ptr<RequestHandler> handler, ServerOptions options = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds `host` (an IP address or "localhost") and `port` (0: one the
  // system picks) and starts accepting. Gives the bound port; Listen when
  // the address is not usable, the port taken, or the server listens
  // already.
  Result<std::uint16_t, NetError> listen(std::string_view host, std::uint16_t port);
  // The bound port; 0 before listen().
  std::uint16_t port() const;

  // Stops accepting (new connections are refused), closes idle connections
  // and lets requests in flight finish (each closes its connection once
  // answered); open WebSocket connections are sent a close with 1001.
  // Connections left at `deadline` (from now) are closed, and their handlers
  // cancelled. Completes when every connection is gone (true) or at the
  // deadline (false). Drains may overlap: each keeps its own deadline, and
  // all complete once the last connection is gone. Never fails.
  boost::asio::awaitable<bool> drain(std::chrono::milliseconds deadline);

  // Connections open now.
  std::size_t connection_count() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace quorvel::net::server
