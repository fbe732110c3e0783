/*
 * Sends each MCP message as one HTTP POST and turns the response into reply text or an McpError.
 * Both transports take the same path: post_request builds the request and, where there is a guard,
 * pins it to addresses; post_headers adds the headers; client_ sends it; and the status is checked
 * before the body is decoded. HttpTransport also keeps a session id, shared by its concurrent
 * sends under session_mu_, and can unpack an event-stream reply. SseTransport has no session and
 * reduces the body with sse_reply_text instead.
 */
#include "mcp/transport/http_transport.hpp"

#include <utility>

#include <boost/asio/io_context.hpp>

#include "common/ascii.hpp"
#include "common/utf8.hpp"
#include "common/white_space.hpp"
#include "net/http_status.hpp"
#include "net/sse.hpp"
#include "net/url.hpp"

namespace quorvel::mcp {
namespace {

namespace asio = boost::asio;
using Kind = net::NetError::Kind;

constexpr std::string_view kAccept = "application/json, text/event-stream";
// Used both to read the id from a response and to send it back.
constexpr std::string_view kSessionHeader = "Mcp-Session-Id";
// Far beyond any request time-out: the MCP client bounds each exchange.
constexpr std::chrono::milliseconds kNoTotalLimit = std::chrono::hours(24 * 365 * 10);

// Each transport owns its client, but options.connections may name a pool that several of them
// share.
std::unique_ptr<net::HttpClient> make_client(asio::io_context& io, const NetworkTransportOptions& options) {
  net::ClientOptions client;
  client.timeout = kNoTotalLimit;
  client.connect_timeout = options.connect_timeout;
  client.max_body_bytes = options.max_body_bytes;
  client.connections = options.connections;
  client.extra_ca_file = options.extra_ca_file;
  return std::make_unique<net::HttpClient>(io, std::move(client));
}

// The body as text: UTF-8, each bad sequence replaced by U+FFFD.
std::string body_text(std::string bytes) {
  // Valid text, the usual case, is handed back without being rebuilt.
  if (common::is_valid_utf8(bytes)) return bytes;
  std::string out;
  std::string_view rest(bytes);
  // Each pass copies the valid run, adds one replacement and skips the fault: "ab", a stray byte
  // FF and "cd" come out as "ab", U+FFFD, "cd". A fault of length 0 is replaced once and ends the
  // text. Skipping at least one byte keeps the loop moving.
  while (auto fault = common::first_utf8_fault(rest)) {
    out.append(rest.substr(0, fault->valid_up_to));
    out.append("\xEF\xBF\xBD");
    rest.remove_prefix(fault->valid_up_to + std::max<std::size_t>(fault->length, 1));
    if (fault->length == 0) rest = {};
  }
  out.append(rest);
  return out;
}

// Parameters and letter case are ignored, so "Text/Event-Stream; charset=utf-8" matches. Without a
// semicolon find gives npos and substr keeps the whole value; without the header the answer is
// false.
bool is_event_stream(const net::Response& response) {
  const auto type = response.header("content-type");
  return type && common::to_lower(common::trim(type->substr(0, type->find(';')))) == "text/event-stream";
}

// The data of the first message event of an event-stream body, or the
// empty text when it holds none.
std::string first_message_data(std::string_view body) {
  net::SseParser parser;
  std::vector<net::SseEvent> events;
  // A body the parser refuses counts as holding no message, so the caller gets an empty reply and
  // not an error.
  if (!parser.feed(body, events)) return {};
  // A stream cut without its final blank line still ends its event.
  if (events.empty()) (void)parser.feed("\n\n", events);
  for (auto& event : events) {
    if (event.type == "message") return std::move(event.data);
  }
  return {};
}

// Content-Type, Accept and the session id when there is one, in this
// order. Built outside the coroutines: GCC 12 miscompiles braced
// initializers in coroutine bodies.
net::Headers post_headers(const std::string& session_id) {
  net::Headers headers;
  headers.push_back(net::Header{"Content-Type", "application/json"});
  headers.push_back(net::Header{"Accept", std::string(kAccept)});
  // An empty id means that there is no session, and the header is then left out rather than sent
  // blank.
  if (!session_id.empty()) headers.push_back(net::Header{std::string(kSessionHeader), session_id});
  return headers;
}

// An address host pinned to itself: nothing is looked up, and a pinned
// request never goes through a proxy from the environment.
std::optional<net::HostPin> literal_pin(const net::Url& url) {
  // A host that is a name gives no pin here; post_request then has the guard resolve it.
  const auto address = net::host_address(url.host);
  if (!address) return std::nullopt;
  net::HostPin pin;
  pin.host = url.host;
  pin.port = url.effective_port();
  pin.addresses.push_back(address->is_v6() ? net::ipv6_text(address->to_v6()) : address->to_string());
  return pin;
}

// Carries the bare reason, so that each transport can put its own wording and URL in front of it.
struct Refused {
  std::string message;
};

// The request to `url_text`, pinned to the addresses the guard kept for a
// host name, or to its address (judged by the URL check already); so a
// guarded request never goes through a proxy from the environment.
asio::awaitable<Result<net::Request, Refused>> post_request(const std::optional<DnsGuard>& guard,
                                                            std::string url_text, std::uint64_t max_body_bytes) {
  net::Request request;
  request.method = "POST";
  request.max_body_bytes = max_body_bytes;
  // Following no redirect keeps the request on the URL that the guard branch below has pinned.
  request.max_redirects = 0;
  // Without a guard the URL is passed on unparsed and unpinned, so a malformed one shows up only
  // when the client sends it.
  if (guard) {
    auto url = net::parse_url(url_text);
    if (!url) co_return Err(Refused{url.error().to_string()});
    if (auto literal = literal_pin(*url)) {
      request.pins.push_back(std::move(*literal));
    } else {
      // Resolved anew for each request. The pin makes the connection use the very addresses the
      // guard kept, so a second look-up cannot put others in their place.
      auto kept = co_await guard->resolve(url->host, url->effective_port());
      if (!kept) co_return Err(Refused{std::move(kept.error().message)});
      request.pins.push_back(std::move(kept->pin));
    }
  }
  request.url = std::move(url_text);
  co_return request;
}

}  // namespace

std::string sse_reply_text(std::string_view body) {
  std::string_view text = common::trim_white_space(body);
  // Only the first prefix goes: " data: {}\n" becomes "{}", while "data: a\ndata: b" becomes
  // "a\ndata: b".
  if (text.size() >= 5 && text.starts_with("data:")) text = common::trim_white_space(text.substr(5));
  return std::string(text);
}

// ---------------------------------------------------------------- HTTP

HttpTransport::HttpTransport(asio::io_context& io, std::string url, std::optional<DnsGuard> guard,
                             const NetworkTransportOptions& options)
    : url_(std::move(url)),
      guard_(std::move(guard)),
      client_(make_client(io, options)),
      max_body_bytes_(options.max_body_bytes) {}

std::shared_ptr<HttpTransport> HttpTransport::create(asio::io_context& io, std::string url,
                                                     NetworkTransportOptions options) {
  return std::make_shared<HttpTransport>(io, std::move(url), std::nullopt, options);
}

Result<std::shared_ptr<HttpTransport>, McpError> HttpTransport::create_checked(asio::io_context& io,
                                                                               std::string_view url,
                                                                               NetworkTransportOptions options) {
  auto checked = validate_transport_url(url);
  if (!checked) return Err(std::move(checked).error());
  // The serialized form of the checked URL is stored, so later sends use what was validated and
  // not the caller's spelling.
  return std::make_shared<HttpTransport>(io, checked->serialize(), DnsGuard(options.resolver), options);
}

McpTask<std::string> HttpTransport::send(std::string message) {
  // Holds the transport for as long as this coroutine lives, across every suspension below, even
  // if the caller drops its own pointer.
  const std::shared_ptr<HttpTransport> self = shared_from_this();
  auto request = co_await post_request(guard_, url_, max_body_bytes_);
  if (!request) co_return Err(McpError::connection("failed to connect to " + url_ + ": " + request.error().message));
  {
    // The lock covers only the copy of the id and is released before the next co_await; a
    // std::mutex must not be held across a suspension, after which another thread may resume the
    // coroutine.
    std::lock_guard lock(session_mu_);
    request->headers = post_headers(session_id_);
  }
  request->body = net::JsonBody{std::move(message)};
  auto sent = co_await client_->send(std::move(*request));
  if (!sent) {
    const net::NetError& e = sent.error();
    // The kind picks the error text: failing to connect is told apart from a failure after that,
    // and an oversized body is reported as a read error.
    switch (e.kind()) {
      case Kind::Connect:
      case Kind::ConnectTimeout:
        co_return Err(McpError::connection("failed to connect to " + url_ + ": " + e.to_string()));
      case Kind::Timeout:
        co_return Err(McpError::timeout(0));
      case Kind::BodyTooLarge:
        co_return Err(McpError::connection("failed to read response body: " + e.to_string()));
      default:
        co_return Err(McpError::connection("HTTP request to " + url_ + " failed: " + e.to_string()));
    }
  }
  // Runs before the status check, so an error response can set the id as well. A value that could
  // not legally be sent back as a header is ignored. With several sends at once, the last response
  // handled wins.
  if (const auto session = sent->header(kSessionHeader); session && net::is_valid_header_value(*session)) {
    std::lock_guard lock(session_mu_);
    session_id_ = std::string(*session);
  }
  if (sent->status < 200 || sent->status > 299) {
    co_return Err(McpError::transport_protocol("HTTP " + net::status_text(sent->status) + ": " +
                                               body_text(std::move(sent->body))));
  }
  // The stream is parsed as raw bytes, and only the chosen event's data is then repaired as UTF-8.
  if (is_event_stream(*sent)) co_return body_text(first_message_data(sent->body));
  co_return body_text(std::move(sent->body));
}

// Still waits for the complete response, and a session id in it is kept; only the reply or the
// error is discarded.
McpTask<void> HttpTransport::send_one_way(std::string message) {
  (void)co_await send(std::move(message));
  co_return Result<void, McpError>();
}

McpTask<void> HttpTransport::close() { co_return Result<void, McpError>(); }

// ---------------------------------------------------------------- SSE

SseTransport::SseTransport(asio::io_context& io, std::string base_url, const NetworkTransportOptions& options)
    : base_url_(std::move(base_url)),
      guard_(DnsGuard(options.resolver)),
      client_(make_client(io, options)),
      max_body_bytes_(options.max_body_bytes) {}

Result<std::shared_ptr<SseTransport>, McpError> SseTransport::create(asio::io_context& io, std::string_view base_url,
                                                                     NetworkTransportOptions options) {
  auto checked = validate_transport_url(base_url);
  if (!checked) return Err(std::move(checked).error());
  std::string base = checked->serialize();
  while (!base.empty() && base.back() == '/') base.pop_back();
  return std::make_shared<SseTransport>(io, std::move(base), options);
}

McpTask<std::string> SseTransport::send(std::string message) {
  const std::shared_ptr<SseTransport> self = shared_from_this();
  std::string target = base_url_;
  while (!target.empty() && target.back() == '/') target.pop_back();
  target += "/message";
  auto request = co_await post_request(guard_, target, max_body_bytes_);
  if (!request) co_return Err(McpError::connection("SSE POST to " + target + " failed: " + request.error().message));
  // The empty argument leaves the session header out; this transport neither stores nor sends an
  // id.
  request->headers = post_headers({});
  request->body = net::JsonBody{std::move(message)};
  auto sent = co_await client_->send(std::move(*request));
  if (!sent) {
    // Only an oversized body has its own text. Connect failures and time-outs share the general
    // one below.
    if (sent.error().kind() == Kind::BodyTooLarge) {
      co_return Err(McpError::connection("read SSE response body: " + sent.error().to_string()));
    }
    co_return Err(McpError::connection("SSE POST to " + target + " failed: " + sent.error().to_string()));
  }
  if (sent->status < 200 || sent->status > 299) {
    co_return Err(McpError::transport_protocol("SSE POST returned HTTP " + net::status_text(sent->status) + ": " +
                                               body_text(std::move(sent->body))));
  }
  // Decoding comes first, so the Unicode trimming works on valid UTF-8.
  co_return sse_reply_text(body_text(std::move(sent->body)));
}

McpTask<void> SseTransport::send_one_way(std::string message) {
  (void)co_await send(std::move(message));
  co_return Result<void, McpError>();
}

McpTask<void> SseTransport::close() { co_return Result<void, McpError>(); }

}  // namespace quorvel::mcp
