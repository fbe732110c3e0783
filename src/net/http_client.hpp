// HttpClient: outbound HTTP(S) on libcurl's multi interface, driven by the
// owner's asio io_context (socket readiness and curl's timer become asio
// waits; no thread per request).
//
// Thread safety: an HttpClient may be used from any number of coroutines on
// any threads running its io_context; all curl work happens on one internal
// strand. Destroy the client before its io_context; requests still running
// then complete with Cancelled once the io_context runs again.
//
// Kept-alive connections belong to a ConnectionPool, not to the io_context:
// a client takes a set of them (one curl multi handle) when a request starts
// and gives it back, with no descriptor registered on its io_context, when
// its last request ends. So an idle connection ties no loop (a thread's own
// loop, driven only while that thread waits on a call) and clients on other
// io_contexts sharing the pool reuse it. A set is only ever driven by the
// one client holding it.
//
// Safe forms, always on: only http and https (anything else fails with
// UnsupportedScheme before any I/O, for redirects too); no redirects unless
// asked, and then followed hop by hop here, never carrying credentials
// (URL user information, Authorization, Cookie, Proxy-Authorization and the
// request's named credential headers) to another origin; header names must
// be tokens and values free of control bytes other than tab; every response
// body has a cap; a zero timeout has expired, it never means "no limit".
// Every error text and log line masks URL credentials and key-like query
// parameters.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/result.hpp"
#include "net/net_error.hpp"

namespace boost::asio {
class io_context;
}

namespace quorvel::net {

struct Header {
  std::string name;
  std::string value;
  friend bool operator==(const Header&, const Header&) = default;
};
using Headers = std::vector<Header>;

// Raw bytes with their media type; an empty `content_type` sends the bytes
// without any Content-Type header.
struct BytesBody {
  std::string bytes;
  std::string content_type = "application/octet-stream";
};
// JSON text, sent as application/json.
struct JsonBody {
  std::string text;
};
// Fields sent as application/x-www-form-urlencoded, in order.
struct FormBody {
  std::vector<std::pair<std::string, std::string>> fields;
};
// One part of a multipart/form-data body: a field (`value`), or a file part
// when `filename` or `file_path` is set, whose bytes are `value` or the
// contents of `file_path`.
struct MultipartPart {
  std::string name;
  std::string value;
  std::optional<std::string> file_path;
  std::optional<std::string> filename;  // defaults to the file name of `file_path`
  std::string content_type;             // empty: none for a field, application/octet-stream for a file
};
struct MultipartBody {
  std::vector<MultipartPart> parts;
};
using RequestBody = std::variant<std::monostate, BytesBody, JsonBody, FormBody, MultipartBody>;

// Where the connection for one host and port goes instead of where the
// name resolves: exactly these addresses (IPv4 or IPv6 literals, no
// brackets), tried in order, with no lookup of the name. The request still
// names the host, so Host, TLS server name and certificate check use it.
// Checking a name's addresses and then letting the connection look the
// name up again would let a changed DNS answer slip past the check; a pin
// connects to the addresses that were checked. A request with a pin never
// goes through a proxy from the environment, which would look the name up
// itself. A test route for the host still wins over a pin.
struct HostPin {
  std::string host;
  std::uint16_t port = 0;
  std::vector<std::string> addresses;
};

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;  // sent in order; a caller's Content-Type wins over the body's
  RequestBody body;
  // Unset: the client's defaults. The total time covers every redirect hop.
  std::optional<std::chrono::milliseconds> timeout;
  std::optional<std::chrono::milliseconds> connect_timeout;
  std::optional<std::uint64_t> max_body_bytes;
  // The cap on a 2xx body handed to send_streaming's sink, counted over the
  // whole stream. Unset: the body cap above. A caller whose sink keeps
  // nothing (drops each chunk, or bounds what it holds back itself) may lift
  // it with UINT64_MAX; the time limit still ends the transfer.
  std::optional<std::uint64_t> max_streamed_bytes;
  // 0: a redirect response is returned as it is. N: up to N hops are
  // followed (to http/https only), and one more fails with Redirect.
  int max_redirects = 0;
  // More header names (e.g. "X-Api-Key") never sent to another origin.
  std::vector<std::string> credential_headers;
  // Pins that hold for this request only (each redirect hop to a pinned
  // host and port too); other requests on the client are not affected. An
  // empty or malformed pin is InvalidRequest. A kept-alive connection of
  // this client to the same host and port may serve the request.
  std::vector<HostPin> pins;
};

struct Response {
  int status = 0;
  std::string reason;  // empty for HTTP/2, which has none
  Headers headers;     // in arrival order, repeated names kept
  std::string body;    // bytes
  std::string url;     // the URL that answered, without user information

  // The first value of `name` (ASCII case-insensitive), or nothing.
  std::optional<std::string_view> header(std::string_view name) const;
  // Every value of `name`, in order.
  std::vector<std::string_view> header_values(std::string_view name) const;
  // The body as UTF-8 text; InvalidText when it is not valid UTF-8.
  Result<std::string_view, NetError> text() const;
  // The body as JSON text for the engine's codec: InvalidText unless the
  // media type is JSON (application/json or "+json") and the body is UTF-8.
  Result<std::string_view, NetError> json_text() const;
};

// Sets of kept-alive connections shared by the clients given the pool
// (ClientOptions::connections). Up to `kept_sets` unused sets are kept; a
// set given back past that is closed. After a fork() the parent's sets are
// left alone (their connections are the parent's) and fresh ones made.
// Thread-safe.
class ConnectionPool;
std::shared_ptr<ConnectionPool> make_connection_pool(std::size_t kept_sets = 8);

struct ClientOptions {
  std::chrono::milliseconds timeout{std::chrono::seconds(30)};
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(10)};
  std::uint64_t max_body_bytes = std::uint64_t{64} << 20;
  // A kept-alive connection idle for longer is closed instead of reused.
  std::chrono::seconds idle_limit{std::chrono::seconds(60)};
  // How many idle connections are kept for reuse.
  long max_idle_connections = 32;
  // A PEM file of CA certificates trusted besides the system roots.
  std::optional<std::string> extra_ca_file;
  std::string user_agent = "quorvel";
  // Where the kept-alive connections live; unset: a pool of the client's
  // own. Clients sharing a pool should agree on the two idle settings above:
  // a set keeps those of the client that made it.
  std::shared_ptr<ConnectionPool> connections;
};

// Receives each chunk of a streamed 2xx body; an error stops the transfer
// and becomes the request's result.
using BodySink = std::function<Result<void, NetError>(std::string_view)>;

class HttpClient {
 public:
  explicit HttpClient(boost::asio::io_context& io, ClientOptions options = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends `request` and reads the whole response. A status of 4xx/5xx is a
  // response, not an error. Errors: InvalidUrl, UnsupportedScheme,
  // InvalidHeader, InvalidRequest (before any I/O); Connect,
  // ConnectTimeout, Timeout, Tls, BodyTooLarge, Redirect, Transport; and
  // Cancelled when the awaiting operation's cancellation slot fires, after
  // which the transfer is gone from the client.
  boost::asio::awaitable<Result<Response, NetError>> send(Request request);

  // As send(), but a 2xx body goes chunk by chunk to `sink` instead of into
  // Response::body (which stays empty); other statuses are read whole under
  // the cap. A streamed body is bounded by Request::max_streamed_bytes:
  // past it the transfer stops with BodyTooLarge.
  boost::asio::awaitable<Result<Response, NetError>> send_streaming(Request request, BodySink sink);

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// The checks every request passes before any I/O, exposed for the layers
// above that build requests of their own.
// A header name must be an RFC 9110 token.
bool is_valid_header_name(std::string_view name);
// A header value must not hold bytes 0-8, 10-31 or 127; tab and bytes from
// 128 up pass.
bool is_valid_header_value(std::string_view value);

}  // namespace quorvel::net
