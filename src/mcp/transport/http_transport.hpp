// The network transports of the MCP client: one JSON-RPC message per HTTP
// POST, the reply read from the response; no stream and no per-request
// state between calls. Both run on net::HttpClient.
//
//   auto t = HttpTransport::create_checked(io, "https://svc.example/mcp");   // URL check + DnsGuard
//   McpClient client(std::move(t).value());
//
// HttpTransport::create keeps the URL text unchanged and makes no check
// (a URL that does not parse fails at the first send); create_checked runs
// validate_transport_url (url_guard.hpp), keeps the canonical text and
// resolves every send's host through DnsGuard, pinning the request to the
// kept addresses. SseTransport always checks; it posts to its base URL (all
// trailing "/" removed) followed by "/message", appended as text.
//
// HttpTransport::send posts with Content-Type application/json and Accept
// "application/json, text/event-stream" (servers of the Streamable HTTP
// protocol refuse a request without it); a reply sent as an event stream
// yields the data of its first message event, any other reply its body
// unchanged (also when empty). A session id the server hands out
// (Mcp-Session-Id) goes back on later requests. SseTransport::send posts
// the same two headers and returns the body trimmed of Unicode white space
// with one leading "data:" removed (and trimmed again); nothing else of the
// event-stream format is read.
//
// Errors (McpError, texts URL-masked):
//   HTTP: Connection "failed to connect to <url>: <why>" (a refused or timed
//     out connect, a DnsGuard refusal), Timeout 0 (the client's own time
//     limit), Connection "HTTP request to <url> failed: <why>", Connection
//     "failed to read response body: <why>" (a body past the cap),
//     TransportProtocol "HTTP <status>: <body>" for a status outside 2xx.
//   SSE: Connection "SSE POST to <url> failed: <why>", Connection "read SSE
//     response body: <why>", TransportProtocol "SSE POST returned HTTP
//     <status>: <body>".
// Bodies are read under a cap (64 MiB by default) and decoded as UTF-8,
// bad sequences replaced. No redirect is followed and nothing is retried;
// a checked transport never goes through a proxy from the environment.
// There is no total time-out of their own (ten years): the client bounds
// each exchange; the connect time-out stays.
//
// Thread safety: any number of sends may run at once, from coroutines on
// threads running the io_context; each keeps the transport alive while it
// runs. Drop the transport before its io_context.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "mcp/client/client.hpp"
#include "mcp/transport/url_guard.hpp"
#include "net/http_client.hpp"

namespace boost::asio {
class io_context;
}

namespace quorvel::mcp {

struct NetworkTransportOptions {
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(10)};
  std::uint64_t max_body_bytes = std::uint64_t{64} << 20;
  // DnsGuard's look-ups on a checked transport; the system resolver when
  // empty.
  net::AddressResolver resolver;
  // Where kept-alive connections live; a pool of the transport's own when
  // unset.
  std::shared_ptr<net::ConnectionPool> connections;
  std::optional<std::string> extra_ca_file;
};

class HttpTransport final : public ClientTransport, public std::enable_shared_from_this<HttpTransport> {
 public:
  static std::shared_ptr<HttpTransport> create(boost::asio::io_context& io, std::string url,
                                               NetworkTransportOptions options = {});
  static Result<std::shared_ptr<HttpTransport>, McpError> create_checked(boost::asio::io_context& io,
                                                                         std::string_view url,
                                                                         NetworkTransportOptions options = {});

  McpTask<std::string> send(std::string message) override;
  // send with its result dropped.
  McpTask<void> send_one_way(std::string message) override;
  // Nothing to end: the connections close with the client.
  McpTask<void> close() override;

  const std::string& url() const noexcept { return url_; }

  HttpTransport(boost::asio::io_context& io, std::string url, std::optional<DnsGuard> guard,
                const NetworkTransportOptions& options);

 private:
  std::string url_;
  std::optional<DnsGuard> guard_;
  std::unique_ptr<net::HttpClient> client_;
  std::uint64_t max_body_bytes_;
  std::mutex session_mu_;
  std::string session_id_;
};

class SseTransport final : public ClientTransport, public std::enable_shared_from_this<SseTransport> {
 public:
  static Result<std::shared_ptr<SseTransport>, McpError> create(boost::asio::io_context& io, std::string_view base_url,
                                                                NetworkTransportOptions options = {});

  McpTask<std::string> send(std::string message) override;
  McpTask<void> send_one_way(std::string message) override;
  McpTask<void> close() override;

  const std::string& base_url() const noexcept { return base_url_; }

  SseTransport(boost::asio::io_context& io, std::string base_url, const NetworkTransportOptions& options);

 private:
  std::string base_url_;
  std::optional<DnsGuard> guard_;
  std::unique_ptr<net::HttpClient> client_;
  std::uint64_t max_body_bytes_;
};

// The reply an SSE-style endpoint's 2xx body stands for: the body trimmed
// of Unicode white space, one leading "data:" removed and trimmed again.
std::string sse_reply_text(std::string_view body);

}  // namespace quorvel::mcp
