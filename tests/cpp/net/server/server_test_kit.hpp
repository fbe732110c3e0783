// What the server tests share: a server running on a thread of its own, a
// handler made from a lambda, and a blocking raw TCP client whose reads give
// up after a generous time, so a server that never answers fails a test
// instead of hanging it.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "net/server/http_server.hpp"

namespace quorvel::net::server::testing {

namespace asio = boost::asio;
using namespace std::chrono_literals;

using HandlerFn = std::function<asio::awaitable<void>(ServerRequest&, ResponseWriter&)>;

class FnHandler : public RequestHandler {
 public:
  explicit FnHandler(HandlerFn fn) : fn_(std::move(fn)) {}
  asio::awaitable<void> handle(ServerRequest& request, ResponseWriter& response) override {
    ++calls;
    co_await fn_(request, response);
  }
  std::atomic<int> calls{0};

 private:
  HandlerFn fn_;
};

// Answers 200 with "<method> <target> <body>".
inline asio::awaitable<void> echo(ServerRequest& r, ResponseWriter& w) {
  ServerResponse out;
  out.headers = {{"Content-Type", "text/plain"}};
  out.body = r.method + " " + r.target + " ";
  out.body += std::move(r.body);
  (void)co_await w.respond(std::move(out));
}

inline std::shared_ptr<FnHandler> echo_handler() { return std::make_shared<FnHandler>(echo); }

// Waits on the caller's executor until `flag` is set, polling, for at most
// `limit`; gives whether it was set.
inline asio::awaitable<bool> wait_for_flag(const std::atomic<bool>& flag,
                                           std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!flag.load()) {
    if (std::chrono::steady_clock::now() > end) co_return false;
    timer.expires_after(std::chrono::milliseconds(5));
    co_await timer.async_wait(asio::use_awaitable);
  }
  co_return true;
}

// Polls `done` from a plain thread for at most `limit`.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class RunningServer {
 public:
  explicit RunningServer(std::shared_ptr<RequestHandler> handler, ServerOptions options = {},
                         const std::function<void(HttpServer&)>& setup = {})
      : server_(std::make_unique<HttpServer>(io_, std::move(handler), std::move(options))) {
    if (setup) setup(*server_);
    auto bound = server_->listen("127.0.0.1", 0);
    EXPECT_TRUE(bound) << bound.error().to_string();
    port_ = bound ? *bound : 0;
    thread_ = std::thread([this] { io_.run(); });
  }
  ~RunningServer() {
    server_.reset();
    guard_.reset();
    io_.stop();
    thread_.join();
  }
  HttpServer& server() { return *server_; }
  asio::io_context& io() { return io_; }
  std::uint16_t port() const { return port_; }
  std::string url(std::string_view path = "/") const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

 private:
  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard_{io_.get_executor()};
  std::unique_ptr<HttpServer> server_;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

// A blocking loopback TCP client for raw bytes.
class RawConnection {
 public:
  explicit RawConnection(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval tv{};
    tv.tv_sec = 20;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    connect_errno_ = connected_ ? 0 : errno;
  }
  ~RawConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return connected_; }
  int connect_errno() const { return connect_errno_; }

  // Leaves: an orderly close (FIN), or with `reset` an abortive one (RST).
  void leave(bool reset = false) {
    if (reset) {
      const linger abort_on_close{1, 0};
      ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof(abort_on_close));
    }
    ::close(fd_);
    fd_ = -1;
  }

  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  // Reads until the peer closes; `closed` tells whether it did (false: the
  // read timed out).
  std::string read_to_close(bool* closed) {
    std::string out = std::move(pending_);
    pending_.clear();
    char buf[4096];
    for (;;) {
      const ssize_t n = ::recv(fd_, buf, sizeof(buf), 0);
      if (n > 0) {
        out.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      *closed = n == 0 || errno == ECONNRESET;
      return out;
    }
  }

  // Reads exactly `n` bytes (fewer if the peer closes or the read times out).
  std::string read_exactly(std::size_t n) {
    std::string out = pending_.substr(0, std::min(n, pending_.size()));
    pending_.erase(0, out.size());
    char buf[4096];
    while (out.size() < n) {
      const ssize_t got = ::recv(fd_, buf, std::min(sizeof(buf), n - out.size()), 0);
      if (got <= 0) break;
      out.append(buf, static_cast<std::size_t>(got));
    }
    return out;
  }

  // Reads one HTTP response; nothing when the connection ends first.
  std::optional<boost::beast::http::response<boost::beast::http::string_body>> read_response(bool head_only = false) {
    namespace http = boost::beast::http;
    http::response_parser<http::string_body> parser;
    parser.skip(head_only);
    parser.body_limit(64 << 20);
    char buf[4096];
    for (;;) {
      boost::system::error_code ec;
      while (!pending_.empty() && !parser.is_done()) {
        const std::size_t used = parser.put(boost::asio::buffer(pending_), ec);
        pending_.erase(0, used);
        if (ec == http::error::need_more) break;
        if (ec) return std::nullopt;
        if (used == 0) break;
      }
      if (parser.is_done()) return parser.release();
      const ssize_t n = ::recv(fd_, buf, sizeof(buf), 0);
      if (n <= 0) {
        if (n == 0 && parser.got_some()) {
          parser.put_eof(ec);
          if (!ec && parser.is_done()) return parser.release();
        }
        return std::nullopt;
      }
      pending_.append(buf, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  int connect_errno_ = 0;
  std::string pending_;
};

}  // namespace quorvel::net::server::testing
