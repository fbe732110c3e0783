/*
 * Opens ws and wss connections and runs their operations on a strand of their own. open() checks
 * the options, resolves the host, connects, adds TLS for wss and leaves the HTTP upgrade to
 * upgrade(). One deadline, fixed before resolving, covers all these steps. The finished stream
 * sits behind the WebSocket interface in Impl, so the client's methods need not know whether TLS
 * is in use; read, send, ping and close reach it through on_strand().
 */
#include "net/websocket_client.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <openssl/ssl.h>

#include "net/url.hpp"
#include "net/websocket_io.hpp"

namespace quorvel::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace ssl = boost::asio::ssl;
using tcp = asio::ip::tcp;
using Kind = NetError::Kind;
using Clock = std::chrono::steady_clock;

// Members are destroyed in reverse order, so `endpoint` must stay declared after `tls` for the
// stream to go first.
struct WebSocketClient::Impl {
  asio::any_io_executor strand;
  std::shared_ptr<ssl::context> tls;  // outlives the stream that uses it
  std::unique_ptr<WebSocket> endpoint;
  std::optional<std::chrono::milliseconds> read_timeout;
};

namespace {

using PlainEndpoint = detail::WsEndpoint<beast::tcp_stream>;
using TlsEndpoint = detail::WsEndpoint<beast::ssl_stream<beast::tcp_stream>>;

// The resolver, the address parser and the certificate check want a bare "::1", while the Host
// header keeps the brackets and so uses url.host.
std::string strip_brackets(const std::string& host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

bool is_ip_literal(const std::string& host) {
  beast::error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

// The upgrade and its settings, the same over a plain and a TLS stream.
template <class Endpoint>
asio::awaitable<Result<void, NetError>> upgrade(Endpoint& endpoint, const Url& url, const std::string& where,
                                                const WebSocketClientOptions& options,
                                                std::chrono::milliseconds remaining) {
  namespace ws = beast::websocket;
  auto& stream = endpoint.stream();
  // The websocket layer brings its own timers. The deadline left on the TCP stream by the connect
  // or TLS step must be switched off, or it would later cut an open connection.
  beast::get_lowest_layer(stream).expires_never();
  ws::stream_base::timeout limits{};
  limits.handshake_timeout = remaining;
  // The idle limit is how the read time limit takes effect; without one a quiet connection stays
  // open indefinitely.
  limits.idle_timeout = options.read_timeout ? std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                   *options.read_timeout)
                                             : ws::stream_base::none();
  // With automatic pings on, the peer's pongs would count as activity and a silent peer would not
  // run into the idle limit.
  limits.keep_alive_pings = false;
  stream.set_option(limits);
  endpoint.set_max_message_bytes(options.max_message_bytes);
  // The lambda holds copies of the agent and headers, so it does not depend on `options` when the
  // handshake calls it. insert() adds a field instead of replacing one, so a header listed twice
  // is sent twice.
  stream.set_option(
      ws::stream_base::decorator([agent = options.user_agent, headers = options.headers](ws::request_type& req) {
        req.set(http::field::user_agent, agent);
        for (const auto& h : headers) req.insert(h.name, h.value);
      }));
  std::string host_header = url.host;
  if (url.port) host_header += ":" + std::to_string(*url.port);
  std::string target = url.path.empty() ? "/" : url.path;
  if (url.query) target += "?" + *url.query;
  ws::response_type response;
  beast::error_code ec;
  co_await stream.async_handshake(response, host_header, target, asio::redirect_error(asio::use_awaitable, ec));
  if (ec == beast::error::timeout) co_return Err(NetError::make(Kind::ConnectTimeout, where + ": upgrade"));
  // The server answered with something other than a switch of protocols. Its response has been
  // read, so the status can be reported, for example "status 404".
  if (ec == ws::error::upgrade_declined) {
    co_return Err(NetError::make(Kind::Handshake, where + ": status " + std::to_string(response.result_int())));
  }
  if (ec) co_return Err(NetError::make(Kind::Handshake, where + ": " + ec.message()));
  co_return Result<void, NetError>{};
}

// The arguments are taken by value because this coroutine first runs after the hop to the strand
// and needs its own copies across every suspension. On any early return the local stream or
// endpoint is destroyed, which closes the socket.
asio::awaitable<Result<std::unique_ptr<WebSocketClient::Impl>, NetError>> open(asio::any_io_executor strand,
                                                                               std::string text,
                                                                               WebSocketClientOptions options) {
  using namespace asio::experimental::awaitable_operators;
  auto parsed = parse_url(text);
  if (!parsed) co_return Err(std::move(parsed).error());
  const Url& url = *parsed;
  const std::string where = url.request_target_url();
  const bool secure = url.scheme == "wss";
  if (!secure && url.scheme != "ws") co_return Err(NetError::make(Kind::UnsupportedScheme, url.scheme));
  // Headers and the user agent are checked before any network work, so a bad one fails without a
  // connection being made.
  for (const auto& h : options.headers) {
    if (!is_valid_header_name(h.name)) co_return Err(NetError::make(Kind::InvalidHeader, "name is not a token"));
    if (!is_valid_header_value(h.value)) {
      co_return Err(NetError::make(Kind::InvalidHeader, h.name + ": control bytes in value"));
    }
  }
  if (!is_valid_header_value(options.user_agent)) {
    co_return Err(NetError::make(Kind::InvalidHeader, "User-Agent: control bytes in value"));
  }
  if (options.connect_timeout.count() <= 0) co_return Err(NetError::make(Kind::ConnectTimeout, where + ": zero time limit"));
  const auto deadline = Clock::now() + options.connect_timeout;
  const std::string host = strip_brackets(url.host);

  // Resolve, within the connect time limit.
  tcp::resolver resolver(strand);
  asio::steady_timer timer(strand, deadline);
  // The first operation to succeed wins and the other is cancelled: index 0 is the resolver, index
  // 1 the timer. as_tuple turns a resolver error into an ordinary result; thrown as an exception,
  // it would not count as a success and the wait would go on until the timer fired.
  auto resolved = co_await (
      resolver.async_resolve(host, std::to_string(url.effective_port()),
                             asio::experimental::as_tuple(asio::use_awaitable)) ||
      timer.async_wait(asio::use_awaitable));
  if (resolved.index() == 1) co_return Err(NetError::make(Kind::ConnectTimeout, where + ": resolving the host"));
  auto [resolve_error, endpoints] = std::get<0>(std::move(resolved));
  if (resolve_error) co_return Err(NetError::make(Kind::Connect, where + ": " + resolve_error.message()));

  beast::tcp_stream stream(strand);
  // An absolute time, so what resolving used up is already taken off. It covers the whole attempt,
  // even when several addresses are tried in turn.
  stream.expires_at(deadline);
  beast::error_code ec;
  co_await stream.async_connect(endpoints, asio::redirect_error(asio::use_awaitable, ec));
  if (ec == beast::error::timeout) co_return Err(NetError::make(Kind::ConnectTimeout, where));
  if (ec) co_return Err(NetError::make(Kind::Connect, where + ": " + ec.message()));
  // Sends small frames at once instead of letting TCP hold them back to be merged.
  stream.socket().set_option(tcp::no_delay(true), ec);

  auto impl = std::make_unique<WebSocketClient::Impl>();
  impl->strand = strand;
  impl->read_timeout = options.read_timeout;
  // Time left for the upgrade: with a 10 s limit and 3 s spent it is 7000 ms. The floor of 1 ms
  // keeps a deadline that has just passed from giving a zero or negative limit, so the handshake
  // simply times out.
  const auto remaining = [&] {
    return std::max(std::chrono::milliseconds(1),
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
  };
  if (!secure) {
    auto endpoint = std::make_unique<PlainEndpoint>(std::move(stream));
    auto up = co_await upgrade(*endpoint, url, where, options, remaining());
    if (!up) co_return Err(std::move(up).error());
    impl->endpoint = std::move(endpoint);
    co_return impl;
  }

  impl->tls = std::make_shared<ssl::context>(ssl::context::tls_client);
  auto& tls = *impl->tls;
  tls.set_default_verify_paths(ec);
  if (options.extra_ca_file) {
    // Adds to the system roots loaded above and does not replace them.
    tls.load_verify_file(*options.extra_ca_file, ec);
    if (ec) co_return Err(NetError::make(Kind::Tls, "CA file could not be read: " + ec.message()));
  }
  tls.set_verify_mode(ssl::verify_peer);
  auto endpoint = std::make_unique<TlsEndpoint>(std::move(stream), tls);
  auto& tls_stream = endpoint->stream().next_layer();
  // The server name has to be set before the handshake, as it travels in the first message. The
  // TLS extension carries DNS names only, so an IP address is left out.
  if (!is_ip_literal(host)) SSL_set_tlsext_host_name(tls_stream.native_handle(), host.c_str());
  // verify_peer alone checks only the certificate chain; this callback also requires the
  // certificate to match the host that was asked for.
  tls_stream.set_verify_callback(ssl::host_name_verification(host));
  // The TLS handshake runs over the TCP stream's timer, with the same deadline as the connect.
  // upgrade() turns that timer off afterwards.
  beast::get_lowest_layer(endpoint->stream()).expires_at(deadline);
  co_await tls_stream.async_handshake(ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, ec));
  if (ec == beast::error::timeout) co_return Err(NetError::make(Kind::ConnectTimeout, where + ": TLS handshake"));
  if (ec) co_return Err(NetError::make(Kind::Tls, where + ": " + ec.message()));
  auto up = co_await upgrade(*endpoint, url, where, options, remaining());
  if (!up) co_return Err(std::move(up).error());
  impl->endpoint = std::move(endpoint);
  co_return impl;
}

template <class T>
asio::awaitable<std::optional<T>> as_optional(asio::awaitable<T> task) {
  co_return std::optional<T>(co_await std::move(task));
}

// Runs `task` on `strand` (asio's co_spawn wants a default-constructible
// result, which a Result is not).
template <class T>
asio::awaitable<T> on_strand(const asio::any_io_executor& strand, asio::awaitable<T> task) {
  // An awaitable does not start until it is awaited, so a task created by the caller still runs
  // wholly on the strand. An exception from it is rethrown here, so the next line is reached only
  // with a value. `strand` is a reference, so its owner must live until the call ends.
  auto out = co_await asio::co_spawn(strand, as_optional(std::move(task)), asio::use_awaitable);
  co_return std::move(*out);
}

}  // namespace

asio::awaitable<Result<std::unique_ptr<WebSocketClient>, NetError>> WebSocketClient::connect(
    asio::io_context& io, std::string url, WebSocketClientOptions options) {
  asio::any_io_executor strand = asio::make_strand(io);
  // The strand is both where open() runs and the executor its resolver, timer and stream are built
  // on, so their completions stay on it as well.
  auto impl = co_await on_strand(strand, open(strand, std::move(url), std::move(options)));
  if (!impl) co_return Err(std::move(impl).error());
  co_return std::unique_ptr<WebSocketClient>(new WebSocketClient(std::move(*impl)));
}

WebSocketClient::WebSocketClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because destroying the unique_ptr needs the complete Impl.
WebSocketClient::~WebSocketClient() = default;

asio::awaitable<Result<WsMessage, NetError>> WebSocketClient::read() {
  // A zero or negative limit fails before the endpoint is touched, so the connection stays as it
  // was.
  if (impl_->read_timeout && impl_->read_timeout->count() <= 0) {
    co_return Err(NetError::make(Kind::Timeout, "zero read time limit"));
  }
  co_return co_await on_strand(impl_->strand, impl_->endpoint->read());
}

asio::awaitable<Result<void, NetError>> WebSocketClient::send(WsMessage message) {
  co_return co_await on_strand(impl_->strand, impl_->endpoint->send(std::move(message)));
}

asio::awaitable<Result<void, NetError>> WebSocketClient::ping(std::string payload) {
  co_return co_await on_strand(impl_->strand, impl_->endpoint->ping(std::move(payload)));
}

asio::awaitable<Result<void, NetError>> WebSocketClient::close(std::uint16_t code, std::string reason) {
  co_return co_await on_strand(impl_->strand, impl_->endpoint->close(code, std::move(reason)));
}

// These three ask the endpoint directly in the caller's context, without the hop to the strand
// that the operations above make.
std::optional<WsClose> WebSocketClient::peer_close() const { return impl_->endpoint->peer_close(); }
std::uint64_t WebSocketClient::pongs_received() const { return impl_->endpoint->pongs_received(); }
bool WebSocketClient::is_open() const { return impl_->endpoint->is_open(); }

}  // namespace quorvel::net
