#include "net/server/http_server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/websocket.hpp>

#include <array>
#include <atomic>
#include <charconv>
#include <exception>
#include <map>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "common/ascii.hpp"
#include "common/log.hpp"
#include "net/websocket_io.hpp"

namespace quorvel::net::server {

namespace log = common::log;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using Kind = NetError::Kind;
using Strand = asio::strand<asio::io_context::executor_type>;

namespace {

constexpr std::string_view kLogTarget = "net.server";

// The head fields the server writes itself.
bool is_framing_header(std::string_view name) {
  return common::iequals(name, "content-length") || common::iequals(name, "transfer-encoding") || common::iequals(name, "connection");
}

bool asks_to_close(const Headers& headers) {
  for (const auto& h : headers) {
    if (common::iequals(h.name, "connection") && common::iequals(h.value, "close")) return true;
  }
  return false;
}

std::optional<NetError> check_headers(const Headers& headers) {
  for (const auto& h : headers) {
    if (!is_valid_header_name(h.name)) return NetError::make(Kind::InvalidHeader, "name is not a token");
    if (!is_valid_header_value(h.value)) return NetError::make(Kind::InvalidHeader, h.name + ": control bytes in value");
  }
  return std::nullopt;
}

void append_status_line(std::string& out, int status) {
  out += "HTTP/1.1 ";
  out += std::to_string(status);
  out += ' ';
  const auto reason = http::obsolete_reason(static_cast<http::status>(status));
  if (reason != "<unknown-status>") out.append(reason.data(), reason.size());
  out += "\r\n";
}

void append_headers(std::string& out, const Headers& headers) {
  for (const auto& h : headers) {
    if (is_framing_header(h.name)) continue;
    out += h.name;
    out += ": ";
    out += h.value;
    out += "\r\n";
  }
}

bool has_no_body(int status) { return status == 204 || status == 304; }

}  // namespace

struct HttpServer::Impl : std::enable_shared_from_this<HttpServer::Impl> {
  Impl(asio::io_context& io_in, std::shared_ptr<RequestHandler> handler_in, ServerOptions options_in)
      : io(io_in),
        handler(std::move(handler_in)),
        options(std::move(options_in)),
        strand(asio::make_strand(io_in)),
        acceptor(strand),
        drained(strand) {}

  asio::awaitable<void> accept_loop();
  asio::awaitable<void> drain_on_strand(std::chrono::milliseconds deadline);
  void remove(std::uint64_t id);
  std::vector<std::shared_ptr<Connection>> snapshot();

  asio::io_context& io;
  std::shared_ptr<RequestHandler> handler;
  ServerOptions options;
  std::map<std::string, std::shared_ptr<WebSocketHandler>, std::less<>> websocket_routes;
  Strand strand;  // the acceptor and the drain timer
  tcp::acceptor acceptor;
  asio::steady_timer drained;
  std::atomic<std::uint16_t> port{0};
  std::atomic<bool> draining{false};

  mutable std::mutex mu;
  std::unordered_map<std::uint64_t, std::weak_ptr<Connection>> connections;
  std::uint64_t next_id = 0;
  bool drain_waiting = false;
};

// One accepted connection: reads requests, runs the handler, writes the
// responses, or carries a WebSocket once upgraded. Everything it does runs
// on its strand.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(std::shared_ptr<HttpServer::Impl> server, tcp::socket socket)
      : server_(std::move(server)), executor_(socket.get_executor()), stream_(std::move(socket)) {}

  const asio::any_io_executor& strand() const { return executor_; }

  asio::awaitable<void> run();
  // From the drain: an idle connection closes, a WebSocket is sent 1001.
  void close_if_idle();
  // At the drain deadline or when the server goes.
  void force_close();

  asio::awaitable<Result<void, NetError>> send(std::array<asio::const_buffer, 2> buffers);
  bool closing() const { return close_after_ || server_->draining.load(); }
  void set_close_after() { close_after_ = true; }
  bool keep_alive_header_needed() const { return http10_keep_alive_; }

 private:
  asio::awaitable<void> answer(ServerRequest request);
  asio::awaitable<void> upgrade(ServerRequest request, std::shared_ptr<WebSocketHandler> handler);
  asio::awaitable<void> refuse(int status, const std::string& reason);
  asio::awaitable<void> lingering_close();
  void close_now() {
    beast::error_code ignored;
    if (ws_) {
      ws_->abort();
    } else {
      stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
      stream_.close();
    }
  }

  std::shared_ptr<HttpServer::Impl> server_;
  asio::any_io_executor executor_;  // the connection's strand
  beast::tcp_stream stream_;
  std::unique_ptr<detail::WsEndpoint<beast::tcp_stream>> ws_;
  bool idle_ = false;
  bool close_after_ = false;
  bool broken_ = false;
  bool http10_keep_alive_ = false;
};

// ---- ResponseWriter ----

asio::awaitable<Result<void, NetError>> ResponseWriter::respond(ServerResponse response) {
  if (state_ != State::Fresh) co_return Err(NetError::make(Kind::InvalidRequest, "response already started"));
  if (response.status < 200 || response.status > 599) {
    co_return Err(NetError::make(Kind::InvalidRequest, "status " + std::to_string(response.status)));
  }
  if (auto bad = check_headers(response.headers)) co_return Err(std::move(*bad));
  state_ = State::Done;
  if (asks_to_close(response.headers)) connection_.set_close_after();
  std::string head;
  head.reserve(128 + response.body.size() / 8);
  append_status_line(head, response.status);
  append_headers(head, response.headers);
  const bool no_body = has_no_body(response.status);
  if (!no_body) {
    head += "Content-Length: ";
    head += std::to_string(response.body.size());
    head += "\r\n";
  }
  if (connection_.closing()) {
    head += "Connection: close\r\n";
  } else if (connection_.keep_alive_header_needed()) {
    head += "Connection: keep-alive\r\n";
  }
  head += "\r\n";
  const bool send_body = !no_body && !head_only_ && !response.body.empty();
  const std::array<asio::const_buffer, 2> parts{asio::buffer(head),
                                                send_body ? asio::buffer(response.body) : asio::const_buffer()};
  co_return co_await connection_.send(parts);
}

asio::awaitable<Result<void, NetError>> ResponseWriter::start_stream(int status, Headers headers) {
  if (state_ != State::Fresh) co_return Err(NetError::make(Kind::InvalidRequest, "response already started"));
  if (status < 200 || status > 599 || has_no_body(status)) {
    co_return Err(NetError::make(Kind::InvalidRequest, "status " + std::to_string(status) + " for a stream"));
  }
  if (auto bad = check_headers(headers)) co_return Err(std::move(*bad));
  state_ = State::Streaming;
  // Without chunked coding an HTTP/1.0 body can only end with the connection.
  if (!chunked_ || asks_to_close(headers)) connection_.set_close_after();
  std::string head;
  append_status_line(head, status);
  append_headers(head, headers);
  if (chunked_) head += "Transfer-Encoding: chunked\r\n";
  if (connection_.closing()) {
    head += "Connection: close\r\n";
  } else if (connection_.keep_alive_header_needed()) {
    head += "Connection: keep-alive\r\n";
  }
  head += "\r\n";
  const std::array<asio::const_buffer, 2> parts{asio::buffer(head), asio::const_buffer()};
  co_return co_await connection_.send(parts);
}

Result<void, NetError> ResponseWriter::write(std::string_view bytes) {
  if (state_ != State::Streaming) return Err(NetError::make(Kind::InvalidRequest, "no stream started"));
  if (!head_only_) pending_.append(bytes);
  return {};
}

asio::awaitable<Result<void, NetError>> ResponseWriter::flush() {
  if (state_ != State::Streaming) co_return Err(NetError::make(Kind::InvalidRequest, "no stream started"));
  if (pending_.empty()) co_return Result<void, NetError>{};
  std::string chunk = std::move(pending_);
  pending_.clear();
  if (!chunked_) {
    const std::array<asio::const_buffer, 2> parts{asio::buffer(chunk), asio::const_buffer()};
    co_return co_await connection_.send(parts);
  }
  char size[24];
  auto [end, ec] = std::to_chars(size, size + sizeof(size) - 2, chunk.size(), 16);
  *end++ = '\r';
  *end++ = '\n';
  chunk += "\r\n";
  const std::array<asio::const_buffer, 2> parts{asio::buffer(size, static_cast<std::size_t>(end - size)),
                                                asio::buffer(chunk)};
  co_return co_await connection_.send(parts);
}

asio::awaitable<Result<void, NetError>> ResponseWriter::finish() {
  if (state_ != State::Streaming) co_return Err(NetError::make(Kind::InvalidRequest, "no stream started"));
  auto flushed = co_await flush();
  state_ = State::Done;
  if (!flushed) co_return flushed;
  if (!chunked_ || head_only_) co_return Result<void, NetError>{};
  static constexpr std::string_view kLastChunk = "0\r\n\r\n";
  const std::array<asio::const_buffer, 2> parts{asio::buffer(kLastChunk.data(), kLastChunk.size()),
                                                asio::const_buffer()};
  co_return co_await connection_.send(parts);
}

// ---- Connection ----

asio::awaitable<Result<void, NetError>> Connection::send(std::array<asio::const_buffer, 2> buffers) {
  if (broken_) co_return Err(NetError::make(Kind::Transport, "connection closed"));
  beast::error_code ec;
  stream_.expires_after(server_->options.io_timeout);
  co_await asio::async_write(stream_, buffers, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) {
    broken_ = true;
    co_return Err(NetError::make(Kind::Transport, ec.message()));
  }
  co_return Result<void, NetError>{};
}

asio::awaitable<void> Connection::run() {
  const auto& options = server_->options;
  RequestReader reader(options.limits);
  std::string buffer;
  for (;;) {
    bool continue_sent = false;
    bool deadline_set = false;
    for (;;) {
      const std::size_t n = reader.feed(buffer);
      buffer.erase(0, n);
      if (reader.state() != RequestReader::State::NeedMore) break;
      if (n > 0) continue;
      if (reader.expects_continue() && !continue_sent) {
        continue_sent = true;
        static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        const std::array<asio::const_buffer, 2> parts{asio::buffer(kContinue.data(), kContinue.size()),
                                                      asio::const_buffer()};
        auto sent = co_await send(parts);
        if (!sent) co_return;
      }
      idle_ = !reader.started() && buffer.empty();
      if (idle_) {
        if (server_->draining) {
          close_now();
          co_return;
        }
        stream_.expires_after(options.idle_timeout);
      } else if (!deadline_set) {
        // One deadline for the whole request, so a trickle cannot hold the
        // connection forever.
        deadline_set = true;
        stream_.expires_after(options.io_timeout);
      }
      const std::size_t old = buffer.size();
      buffer.resize(old + 16 * 1024);
      beast::error_code ec;
      const std::size_t got = co_await stream_.async_read_some(asio::buffer(buffer.data() + old, 16 * 1024),
                                                               asio::redirect_error(asio::use_awaitable, ec));
      buffer.resize(old + got);
      idle_ = false;
      if (ec) {
        close_now();
        co_return;
      }
    }
    if (reader.state() == RequestReader::State::Refused) {
      co_await refuse(reader.refusal_status(), reader.refusal_reason());
      co_return;
    }
    ServerRequest request = reader.take();
    if (!server_->websocket_routes.empty()) {
      const auto route = server_->websocket_routes.find(request.path());
      if (route != server_->websocket_routes.end()) {
        const auto upgrade_header = request.header("upgrade");
        if (upgrade_header && common::iequals(*upgrade_header, "websocket")) {
          co_await upgrade(std::move(request), route->second);
          co_return;
        }
      }
    }
    co_await answer(std::move(request));
    if (broken_ || closing()) {
      close_now();
      co_return;
    }
  }
}

asio::awaitable<void> Connection::answer(ServerRequest request) {
  ResponseWriter writer(*this);
  writer.head_only_ = request.method == "HEAD";
  writer.chunked_ = request.version == 11;
  close_after_ = !request.keep_alive;
  http10_keep_alive_ = request.version == 10 && request.keep_alive;
  bool failed = false;
  try {
    co_await server_->handler->handle(request, writer);
  } catch (const std::exception& e) {
    failed = true;
    log::warn(kLogTarget, "request handler failed", {{"error", e.what()}});
  }
  if (failed) close_after_ = true;
  if (!writer.responded()) {
    ServerResponse error;
    error.status = 500;
    (void)co_await writer.respond(std::move(error));
  } else if (writer.state_ == ResponseWriter::State::Streaming) {
    (void)co_await writer.finish();
  }
}

asio::awaitable<void> Connection::upgrade(ServerRequest request, std::shared_ptr<WebSocketHandler> handler) {
  const auto& options = server_->options;
  http::request<http::empty_body> upgrade;
  upgrade.method_string(request.method);
  upgrade.target(request.target);
  upgrade.version(static_cast<unsigned>(request.version));
  for (const auto& h : request.headers) upgrade.insert(h.name, h.value);
  // The WebSocket layer keeps its own time limits.
  stream_.expires_never();
  ws_ = std::make_unique<detail::WsEndpoint<beast::tcp_stream>>(std::move(stream_));
  ws_->set_max_message_bytes(options.websocket_max_message_bytes);
  beast::websocket::stream_base::timeout limits{};
  limits.handshake_timeout = options.io_timeout;
  limits.idle_timeout = options.websocket_idle_timeout;
  limits.keep_alive_pings = true;
  ws_->stream().set_option(limits);
  beast::error_code ec;
  co_await ws_->stream().async_accept(upgrade, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) {
    ws_->abort();
    co_return;
  }
  if (server_->draining) {
    (void)co_await ws_->close(kWsGoingAway, "server draining");
    co_return;
  }
  std::uint16_t code = kWsNormalClosure;
  try {
    co_await handler->run(request, *ws_);
  } catch (const std::exception& e) {
    log::warn(kLogTarget, "WebSocket handler failed", {{"error", e.what()}});
    code = 1011;  // internal error
  }
  if (ws_->is_open()) (void)co_await ws_->close(code, {});
}

asio::awaitable<void> Connection::refuse(int status, const std::string& reason) {
  std::string response;
  append_status_line(response, status);
  response += "Content-Type: text/plain\r\nContent-Length: ";
  response += std::to_string(reason.size());
  response += "\r\nConnection: close\r\n\r\n";
  response += reason;
  close_after_ = true;
  const std::array<asio::const_buffer, 2> parts{asio::buffer(response), asio::const_buffer()};
  auto sent = co_await send(parts);
  if (sent) {
    co_await lingering_close();
  } else {
    close_now();
  }
}

// Closing a socket with unread bytes sends a reset, which can destroy the
// refusal before the client reads it; so the sending side is shut first
// and what the client still sends is read away for a moment.
asio::awaitable<void> Connection::lingering_close() {
  beast::error_code ec;
  stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
  stream_.expires_after(std::chrono::seconds(2));
  std::array<char, 4096> sink;
  std::size_t total = 0;
  while (!ec && total < (std::size_t{1} << 20)) {
    total += co_await stream_.async_read_some(asio::buffer(sink), asio::redirect_error(asio::use_awaitable, ec));
  }
  close_now();
}

void Connection::close_if_idle() {
  if (ws_) {
    if (!ws_->is_open()) return;
    asio::co_spawn(
        executor_,
        [self = shared_from_this()]() -> asio::awaitable<void> {
          (void)co_await self->ws_->close(kWsGoingAway, "server draining");
        },
        asio::detached);
    return;
  }
  if (idle_) close_now();
}

void Connection::force_close() {
  broken_ = true;
  close_now();
}

// ---- HttpServer ----

void HttpServer::Impl::remove(std::uint64_t id) {
  std::lock_guard lock(mu);
  connections.erase(id);
  if (drain_waiting && connections.empty()) {
    asio::post(strand, [self = shared_from_this()] { self->drained.cancel(); });
  }
}

std::vector<std::shared_ptr<Connection>> HttpServer::Impl::snapshot() {
  std::vector<std::shared_ptr<Connection>> out;
  std::lock_guard lock(mu);
  out.reserve(connections.size());
  for (auto& [id, weak] : connections) {
    if (auto c = weak.lock()) out.push_back(std::move(c));
  }
  return out;
}

asio::awaitable<void> HttpServer::Impl::accept_loop() {
  auto self = shared_from_this();
  for (;;) {
    auto connection_strand = asio::make_strand(io);
    tcp::socket socket(connection_strand);
    beast::error_code ec;
    co_await acceptor.async_accept(socket, asio::redirect_error(asio::use_awaitable, ec));
    if (!acceptor.is_open() || draining) co_return;
    if (ec) {
      // Out of descriptors, say: wait a moment rather than spin.
      log::warn(kLogTarget, "accept failed", {{"error", ec.message()}});
      asio::steady_timer pause(strand, std::chrono::milliseconds(50));
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      continue;
    }
    socket.set_option(tcp::no_delay(true), ec);
    auto connection = std::make_shared<Connection>(self, std::move(socket));
    std::uint64_t id = 0;
    {
      std::lock_guard lock(mu);
      id = next_id++;
      connections.emplace(id, connection);
    }
    asio::co_spawn(
        connection_strand, [connection]() -> asio::awaitable<void> { co_await connection->run(); },
        [self, id](std::exception_ptr e) {
          if (e) {
            try {
              std::rethrow_exception(e);
            } catch (const std::exception& ex) {
              log::warn(kLogTarget, "connection failed", {{"error", ex.what()}});
            }
          }
          self->remove(id);
        });
  }
}

asio::awaitable<void> HttpServer::Impl::drain_on_strand(std::chrono::milliseconds deadline) {
  draining = true;
  beast::error_code ec;
  acceptor.close(ec);
  for (auto& c : snapshot()) {
    asio::post(c->strand(), [c] { c->close_if_idle(); });
  }
  {
    std::lock_guard lock(mu);
    if (connections.empty()) co_return;
    drain_waiting = true;
  }
  drained.expires_after(deadline);
  co_await drained.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  {
    std::lock_guard lock(mu);
    drain_waiting = false;
  }
  for (auto& c : snapshot()) {
    asio::post(c->strand(), [c] { c->force_close(); });
  }
}

HttpServer::HttpServer(asio::io_context& io, std::shared_ptr<RequestHandler> handler, ServerOptions options)
    : impl_(std::make_shared<Impl>(io, std::move(handler), std::move(options))) {}

HttpServer::~HttpServer() {
  auto impl = impl_;
  impl->draining = true;
  asio::post(impl->strand, [impl] {
    beast::error_code ec;
    impl->acceptor.close(ec);
    for (auto& c : impl->snapshot()) {
      asio::post(c->strand(), [c] { c->force_close(); });
    }
  });
}

void HttpServer::add_websocket_route(std::string path, std::shared_ptr<WebSocketHandler> handler) {
  impl_->websocket_routes[std::move(path)] = std::move(handler);
}

Result<std::uint16_t, NetError> HttpServer::listen(std::string_view host, std::uint16_t port) {
  auto& acceptor = impl_->acceptor;
  const std::string where = std::string(host) + ":" + std::to_string(port);
  if (acceptor.is_open()) return Err(NetError::make(Kind::Listen, where + ": already listening"));
  beast::error_code ec;
  const auto address = asio::ip::make_address(host == "localhost" ? std::string_view("127.0.0.1") : host, ec);
  if (ec) return Err(NetError::make(Kind::Listen, where + ": not an IP address"));
  const tcp::endpoint endpoint(address, port);
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    beast::error_code ignored;
    acceptor.close(ignored);
    return Err(NetError::make(Kind::Listen, where + ": " + ec.message()));
  }
  const auto bound = acceptor.local_endpoint(ec).port();
  impl_->port = bound;
  asio::co_spawn(impl_->strand, impl_->accept_loop(), asio::detached);
  return bound;
}

std::uint16_t HttpServer::port() const { return impl_->port; }

asio::awaitable<void> HttpServer::drain(std::chrono::milliseconds deadline) {
  auto impl = impl_;
  co_await asio::co_spawn(impl->strand, impl->drain_on_strand(deadline), asio::use_awaitable);
}

std::size_t HttpServer::connection_count() const {
  std::lock_guard lock(impl_->mu);
  return impl_->connections.size();
}

}  // namespace quorvel::net::server
