#include "net/server/http_server.hpp"

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/rfc7230.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/websocket.hpp>

#include <array>
#include <atomic>
#include <charconv>
#include <exception>
#include <mutex>
#include <optional>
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
constexpr std::size_t kReadChunk = 16 * 1024;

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

// What keeps `request` from being a WebSocket upgrade, checked as Beast's
// handshake checks it (so that a request that passes here is one Beast
// accepts), with Beast's text; nothing when it is one.
std::optional<std::string> websocket_upgrade_problem(const ServerRequest* request) {
  namespace ws = beast::websocket;
  const auto problem = [](ws::error e) { return std::optional<std::string>(ws::make_error_code(e).message()); };
  if (request == nullptr) return problem(ws::error::no_upgrade);
  if (request->version != 11) return problem(ws::error::bad_http_version);
  if (request->method != "GET") return problem(ws::error::bad_method);
  if (!request->header("host")) return problem(ws::error::no_host);
  const auto connection = request->header("connection");
  if (!connection) return problem(ws::error::no_connection);
  if (!http::token_list{*connection}.exists("upgrade")) return problem(ws::error::no_connection_upgrade);
  const auto upgrade = request->header("upgrade");
  if (!upgrade) return problem(ws::error::no_upgrade);
  if (!http::token_list{*upgrade}.exists("websocket")) return problem(ws::error::no_upgrade_websocket);
  const auto key = request->header("sec-websocket-key");
  if (!key) return problem(ws::error::no_sec_key);
  if (key->size() > 24) return problem(ws::error::bad_sec_key);  // Beast's key capacity
  const auto version = request->header("sec-websocket-version");
  if (!version) return problem(ws::error::no_sec_version);
  if (*version != "13") return problem(ws::error::bad_sec_version);
  return std::nullopt;
}

}  // namespace

struct HttpServer::Impl : std::enable_shared_from_this<HttpServer::Impl> {
  Impl(asio::io_context& io_in, std::shared_ptr<RequestHandler> handler_in, ServerOptions options_in)
      : io(io_in),
        handler(std::move(handler_in)),
        options(std::move(options_in)),
        strand(asio::make_strand(io_in)),
        acceptor(strand) {}

  asio::awaitable<void> accept_loop();
  asio::awaitable<bool> drain_on_strand(std::chrono::milliseconds deadline);
  void remove(std::uint64_t id);
  std::vector<std::shared_ptr<Connection>> snapshot();

  asio::io_context& io;
  std::shared_ptr<RequestHandler> handler;
  ServerOptions options;
  Strand strand;  // the acceptor and the drains' timers
  tcp::acceptor acceptor;
  // One timer per drain waiting, each with its own deadline; the last
  // connection gone wakes them all. Touched on the strand only.
  std::vector<asio::steady_timer*> drain_timers;
  std::atomic<std::uint16_t> port{0};
  std::atomic<bool> draining{false};

  mutable std::mutex mu;
  std::unordered_map<std::uint64_t, std::weak_ptr<Connection>> connections;
  std::uint64_t next_id = 0;
  int drains_waiting = 0;
};

// One accepted connection: reads requests, runs the handler while watching
// for the client to leave, writes the responses, or carries a WebSocket once
// a handler accepted one. Everything it does runs on its strand.
//
// The socket has one read in flight at most, started by start_read(). While
// a handler runs, that read is the watch on the client: its end of stream or
// error cancels the handler, and what it brings (a pipelined request) waits
// in the buffer. Once the handler is done, the same read serves the request
// loop, so watching costs no extra read per request.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(std::shared_ptr<HttpServer::Impl> server, tcp::socket socket)
      : server_(std::move(server)),
        executor_(socket.get_executor()),
        stream_(std::move(socket)),
        reader_(server_->options.limits),
        read_deadline_(executor_) {}

  const asio::any_io_executor& strand() const { return executor_; }
  // Where the handler's cancellation comes from: bound to the run's
  // completion, it reaches whatever the handler awaits.
  asio::cancellation_slot handler_cancellation_slot() { return cancel_handler_.slot(); }

  asio::awaitable<void> run();
  // From the drain: an idle connection closes, a WebSocket is sent 1001.
  void close_if_idle();
  // At the drain deadline or when the server goes; cancels a running handler.
  void force_close();

  asio::awaitable<Result<void, NetError>> send(std::array<asio::const_buffer, 2> buffers);
  bool closing() const { return close_after_ || server_->draining.load(); }
  void set_close_after() { close_after_ = true; }
  bool keep_alive_header_needed() const { return http10_keep_alive_; }

 private:
  // The read in flight; the request loop parks its continuation here. Owned
  // by the read's own handler, so that a read dropped unrun (the io_context
  // going away) takes the parked loop with it rather than leaking a cycle.
  struct PendingRead {
    asio::any_completion_handler<void()> waiter;
  };

  asio::awaitable<void> serve();
  asio::awaitable<void> answer(ServerRequest request);
  asio::awaitable<void> upgrade(ServerRequest request, std::shared_ptr<WebSocketHandler> handler);
  asio::awaitable<void> refuse(int status, const std::string& reason);
  asio::awaitable<void> lingering_close();

  void start_read();
  void on_read(PendingRead& pending, beast::error_code ec, std::size_t got);
  // Waits for the read in flight, starting one when none is; false once the
  // socket gave an error or end of stream.
  asio::awaitable<bool> read_more();
  // Ends the read in flight, if any, and waits until it has.
  asio::awaitable<void> stop_reading();
  void cancel_handler();
  // Closes the connection if the request loop still waits for bytes `after`
  // from now.
  void arm_deadline(std::chrono::milliseconds after);
  void disarm_deadline();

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
  RequestReader reader_;
  std::string buffer_;  // bytes read and not yet taken by the reader
  std::array<char, kReadChunk> chunk_;
  PendingRead* pending_read_ = nullptr;
  beast::error_code read_error_;
  asio::steady_timer read_deadline_;
  std::uint64_t deadline_generation_ = 0;
  bool deadline_armed_ = false;
  asio::cancellation_signal cancel_handler_;
  bool handler_running_ = false;
  bool client_left_ = false;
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

Result<void, NetError> ResponseWriter::accept_websocket(std::shared_ptr<WebSocketHandler> handler) {
  if (state_ != State::Fresh) return Err(NetError::make(Kind::InvalidRequest, "response already started"));
  if (!handler) return Err(NetError::make(Kind::InvalidRequest, "no WebSocket handler"));
  if (auto why = websocket_upgrade_problem(upgrade_request_)) return Err(NetError::make(Kind::InvalidRequest, *why));
  state_ = State::Upgraded;
  websocket_ = std::move(handler);
  return {};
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
  if (broken_ || client_left_) co_return Err(NetError::make(Kind::Transport, "connection closed"));
  beast::error_code ec;
  stream_.expires_after(server_->options.io_timeout);
  co_await asio::async_write(stream_, buffers, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) {
    broken_ = true;
    co_return Err(NetError::make(Kind::Transport, ec.message()));
  }
  co_return Result<void, NetError>{};
}

void Connection::start_read() {
  auto pending = std::make_shared<PendingRead>();
  pending_read_ = pending.get();
  // The socket itself, not the stream: a handler may be writing through the
  // stream's timed writes meanwhile, and the request loop keeps its own
  // deadline.
  stream_.socket().async_read_some(asio::buffer(chunk_),
                                   [self = shared_from_this(), pending](beast::error_code ec, std::size_t got) {
                                     self->on_read(*pending, ec, got);
                                   });
}

void Connection::on_read(PendingRead& pending, beast::error_code ec, std::size_t got) {
  pending_read_ = nullptr;
  buffer_.append(chunk_.data(), got);
  if (ec) read_error_ = ec;
  if (handler_running_) {
    if (ec) {
      cancel_handler();
    } else if (buffer_.size() < server_->options.limits.max_head_bytes) {
      // Past a head's worth of what the client pipelines, reading (and so
      // watching) waits for the handler: a connection holds no more.
      start_read();
    }
  }
  if (pending.waiter) {
    // Already on the loop's strand: the loop resumes here and now.
    auto waiter = std::move(pending.waiter);
    std::move(waiter)();
  }
}

asio::awaitable<bool> Connection::read_more() {
  if (pending_read_ == nullptr && !read_error_) start_read();
  if (pending_read_ != nullptr) {
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
        [this](auto waiter) {
          // Boost 1.81's move assignment of the handler recurses: swap it in.
          asio::any_completion_handler<void()> parked(std::move(waiter));
          pending_read_->waiter.swap(parked);
        },
        asio::use_awaitable);
  }
  co_return !read_error_;
}

asio::awaitable<void> Connection::stop_reading() {
  if (pending_read_ == nullptr) co_return;
  beast::error_code ignored;
  if (!ws_) stream_.socket().cancel(ignored);
  (void)co_await read_more();
}

void Connection::cancel_handler() {
  if (!handler_running_ || client_left_) return;
  client_left_ = true;
  cancel_handler_.emit(asio::cancellation_type::terminal);
}

void Connection::arm_deadline(std::chrono::milliseconds after) {
  const std::uint64_t generation = ++deadline_generation_;
  deadline_armed_ = true;
  read_deadline_.expires_after(after);
  read_deadline_.async_wait([self = shared_from_this(), generation](beast::error_code ec) {
    // A wait already queued when the deadline moved or went is stale.
    if (ec || generation != self->deadline_generation_) return;
    self->close_now();  // the read in flight fails, and the loop ends
  });
}

void Connection::disarm_deadline() {
  if (!deadline_armed_) return;
  deadline_armed_ = false;
  ++deadline_generation_;
  read_deadline_.cancel();
}

asio::awaitable<void> Connection::run() {
  std::exception_ptr failure;
  try {
    co_await serve();
  } catch (...) {
    failure = std::current_exception();
  }
  // Nothing of the connection may outlive it: no deadline holding it for a
  // minute, no read still running into its buffer.
  disarm_deadline();
  close_now();
  co_await asio::this_coro::reset_cancellation_state();
  co_await stop_reading();
  if (failure) std::rethrow_exception(failure);
}

asio::awaitable<void> Connection::serve() {
  const auto& options = server_->options;
  for (;;) {
    bool continue_sent = false;
    bool deadline_set = false;
    for (;;) {
      const std::size_t n = reader_.feed(buffer_);
      buffer_.erase(0, n);
      if (reader_.state() != RequestReader::State::NeedMore) break;
      if (n > 0) continue;
      if (reader_.expects_continue() && !continue_sent) {
        continue_sent = true;
        static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        const std::array<asio::const_buffer, 2> parts{asio::buffer(kContinue.data(), kContinue.size()),
                                                      asio::const_buffer()};
        auto sent = co_await send(parts);
        if (!sent) co_return;
      }
      idle_ = !reader_.started() && buffer_.empty();
      if (idle_) {
        if (server_->draining) co_return;
        arm_deadline(options.idle_timeout);
      } else if (!deadline_set) {
        // One deadline for the whole request, so a trickle cannot hold the
        // connection forever.
        deadline_set = true;
        arm_deadline(options.io_timeout);
      }
      const bool more = co_await read_more();
      idle_ = false;
      if (!more) co_return;
    }
    disarm_deadline();
    if (reader_.state() == RequestReader::State::Refused) {
      co_await refuse(reader_.refusal_status(), reader_.refusal_reason());
      co_return;
    }
    co_await answer(reader_.take());
    // After a WebSocket the connection is done, whichever way it ended.
    if (ws_ || broken_ || closing()) co_return;
  }
}

asio::awaitable<void> Connection::answer(ServerRequest request) {
  ResponseWriter writer(*this);
  writer.head_only_ = request.method == "HEAD";
  writer.chunked_ = request.version == 11;
  close_after_ = !request.keep_alive;
  http10_keep_alive_ = request.version == 10 && request.keep_alive;
  std::optional<ServerRequest> upgrade_request;
  if (request.header("upgrade")) {
    upgrade_request = request;
    writer.upgrade_request_ = &*upgrade_request;
  }
  handler_running_ = true;
  if (pending_read_ == nullptr && !read_error_ && buffer_.size() < server_->options.limits.max_head_bytes) {
    start_read();
  }
  // A client gone before the handler starts still gets it cancelled at its
  // first wait.
  if (read_error_) cancel_handler();
  bool failed = false;
  try {
    co_await server_->handler->handle(request, writer);
  } catch (const std::exception& e) {
    failed = true;
    if (!client_left_) log::warn(kLogTarget, "request handler failed", {{"error", e.what()}});
  }
  handler_running_ = false;
  if (client_left_) {
    // The client left and the handler was cancelled: nobody to answer.
    broken_ = true;
    co_return;
  }
  if (failed) close_after_ = true;
  if (writer.state_ == ResponseWriter::State::Upgraded) {
    if (!failed) {
      co_await upgrade(std::move(*upgrade_request), std::move(writer.websocket_));
      co_return;
    }
    // Nothing was sent for the accepted WebSocket: the failure gets its 500.
    writer.state_ = ResponseWriter::State::Fresh;
  }
  if (!writer.responded()) {
    ServerResponse error;
    error.status = 500;
    (void)co_await writer.respond(std::move(error));
  } else if (writer.state_ == ResponseWriter::State::Streaming) {
    if (failed) {
      // The last chunk would tell the client it has the whole body: cut the
      // connection instead, so a failed stream reads as one.
      broken_ = true;
      co_return;
    }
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
  // The stream moves into the WebSocket layer with no read of ours left on
  // it; bytes a client sent ahead of the 101 are not a frame it may send.
  co_await stop_reading();
  if (read_error_ && read_error_ != asio::error::operation_aborted) co_return;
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
  co_await stop_reading();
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
  cancel_handler();
}

// ---- HttpServer ----

void HttpServer::Impl::remove(std::uint64_t id) {
  std::lock_guard lock(mu);
  connections.erase(id);
  if (drains_waiting > 0 && connections.empty()) {
    asio::post(strand, [self = shared_from_this()] {
      for (auto* timer : self->drain_timers) timer->cancel();
    });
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
    // The completion keeps the connection, whose signal its slot is, until
    // the run is over.
    auto slot = connection->handler_cancellation_slot();
    asio::co_spawn(
        connection_strand, [connection]() -> asio::awaitable<void> { co_await connection->run(); },
        asio::bind_cancellation_slot(slot, [self, id, connection](std::exception_ptr e) {
          if (e) {
            try {
              std::rethrow_exception(e);
            } catch (const std::exception& ex) {
              log::warn(kLogTarget, "connection failed", {{"error", ex.what()}});
            }
          }
          self->remove(id);
        }));
  }
}

asio::awaitable<bool> HttpServer::Impl::drain_on_strand(std::chrono::milliseconds deadline) {
  draining = true;
  beast::error_code ec;
  acceptor.close(ec);
  for (auto& c : snapshot()) {
    asio::post(c->strand(), [c] { c->close_if_idle(); });
  }
  {
    std::lock_guard lock(mu);
    if (connections.empty()) co_return true;
    ++drains_waiting;
  }
  asio::steady_timer drained(strand, deadline);
  drain_timers.push_back(&drained);
  co_await drained.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  std::erase(drain_timers, &drained);
  {
    // The last connection may have gone just as the deadline came: what is
    // left decides, not which of the two woke the wait.
    std::lock_guard lock(mu);
    --drains_waiting;
    if (connections.empty()) co_return true;
  }
  for (auto& c : snapshot()) {
    asio::post(c->strand(), [c] { c->force_close(); });
  }
  co_return false;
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

asio::awaitable<bool> HttpServer::drain(std::chrono::milliseconds deadline) {
  auto impl = impl_;
  co_return co_await asio::co_spawn(impl->strand, impl->drain_on_strand(deadline), asio::use_awaitable);
}

std::size_t HttpServer::connection_count() const {
  std::lock_guard lock(impl_->mu);
  return impl_->connections.size();
}

}  // namespace quorvel::net::server
