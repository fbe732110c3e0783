// HttpServer: the HTTP/1.1 server core on Boost.Beast, run by the owner's
// asio io_context. It accepts on one host and port, reads requests (keep-
// alive, pipelining, chunked bodies, "100 Continue"), refuses smuggling
// framings and oversized heads and bodies, hands every request to one
// RequestHandler, upgrades the WebSocket routes, closes idle connections,
// and drains gracefully. Routing and middleware live above it.
//
// Thread safety: the server may run on any number of threads of its
// io_context; each connection runs on a strand of its own, so a handler is
// never entered twice at once for one connection. listen() and
// add_websocket_route() are called before the io_context runs the server;
// drain() may be awaited from any coroutine. Destroying the server closes
// the listener and every connection; work still running then finishes once
// the io_context runs again.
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

// How a handler answers one request: either respond() once, or
// start_stream(), then write() and flush() as often as it likes, then
// finish(). A handler that returns without answering gets a 500; a stream
// it leaves open is finished for it. Every call fails with Transport once
// the connection is gone (the client left, or the drain deadline passed),
// and with InvalidRequest when called out of turn or with a header that is
// not a token or holds control bytes.
class ResponseWriter {
 public:
  boost::asio::awaitable<Result<void, NetError>> respond(ServerResponse response);
  // Sends the status line and headers of a chunked response.
  boost::asio::awaitable<Result<void, NetError>> start_stream(int status, Headers headers);
  // Adds bytes to the pending chunk; nothing is sent until flush().
  Result<void, NetError> write(std::string_view bytes);
  // Sends the pending bytes as one chunk now.
  boost::asio::awaitable<Result<void, NetError>> flush();
  // Flushes and ends the stream.
  boost::asio::awaitable<Result<void, NetError>> finish();

  bool responded() const { return state_ != State::Fresh; }

 private:
  friend class Connection;
  enum class State { Fresh, Streaming, Done };
  explicit ResponseWriter(Connection& connection) : connection_(connection) {}

  Connection& connection_;
  State state_ = State::Fresh;
  std::string pending_;
  bool head_only_ = false;  // a HEAD request: the body is never sent
  bool chunked_ = true;     // false for an HTTP/1.0 client: the body ends at close
};

// The one handler of every request that is not a WebSocket route.
class RequestHandler {
 public:
  virtual ~RequestHandler() = default;
  virtual boost::asio::awaitable<void> handle(const ServerRequest& request, ResponseWriter& response) = 0;
};

// The handler of one WebSocket route: runs for the life of the connection;
// when it returns, a connection still open is closed with 1000.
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

  // An upgrade request for `path` (exact, without query) becomes a WebSocket
  // connection run by `handler`; any other request to it goes to the
  // request handler.
  void add_websocket_route(std::string path, std::shared_ptr<WebSocketHandler> handler);

  // Binds `host` (an IP address or "localhost") and `port` (0: one the
  // system picks) and starts accepting. Gives the bound port; Listen when
  // the address is not usable, the port taken, or the server listens
  // already.
  Result<std::uint16_t, NetError> listen(std::string_view host, std::uint16_t port);
  std::uint16_t port() const;

  // Stops accepting (new connections are refused), closes idle connections
  // and lets requests in flight finish; open WebSocket connections are sent
  // a close with 1001. Connections left at `deadline` are closed. Completes
  // when every connection is gone or at the deadline.
  boost::asio::awaitable<void> drain(std::chrono::milliseconds deadline);

  // Connections open now.
  std::size_t connection_count() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace quorvel::net::server
