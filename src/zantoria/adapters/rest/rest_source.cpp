/*
 * Fetches JSON from one configured HTTP endpoint and reports its health and whether its ETag
 * differs from a held one. Each request takes the same path: the guard parses the base URL and
 * judges its addresses, the request is built with the resulting pins, authentication headers are
 * added, and the client sends it. Connecting builds the client, and a fetch does so itself when
 * none has been set up yet. State, client and ETag share one mutex, which is held for short reads
 * and writes and not across a network wait.
 */
#include "zantoria/adapters/rest/rest_source.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>
#include <vector>

#include "common/ascii.hpp"
#include "common/hash.hpp"
#include "common/redact/url_mask.hpp"
#include "core/value/json_parser.hpp"
#include "net/address_guard.hpp"
#include "net/test_routes.hpp"
#include "net/url.hpp"
#include "zantoria/express/tenant_scope.hpp"

namespace quorvel::zantoria {

namespace {

namespace asio = boost::asio;
namespace ip = boost::asio::ip;

ZantoriaError config_error(std::string text) { return ZantoriaError::config(std::move(text)); }

// Standard reason phrases of the statuses an endpoint plausibly answers.
std::string_view standard_reason(int status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    // An unlisted status gives an empty view, which makes status_text fall back on the server's
    // own phrase.
    default: return {};
  }
}

// The standard phrase wins over the one the server sent. A 404 always reads "404 Not Found", while
// an unlisted 418 takes the server's phrase, or stands as the bare number if there is none.
std::string status_text(const net::Response& response) {
  std::string out = std::to_string(response.status);
  std::string_view reason = standard_reason(response.status);
  if (reason.empty()) reason = response.reason;
  if (!reason.empty()) out.append(" ").append(reason);
  return out;
}

// An IPv6 literal stands in brackets in a URL, but the address parser and the resolver take it
// without them.
std::string_view strip_brackets(std::string_view host) {
  while (!host.empty() && host.front() == '[') host.remove_prefix(1);
  while (!host.empty() && host.back() == ']') host.remove_suffix(1);
  return host;
}

// Whether the whole of `value` is tab or visible ASCII (space included).
bool plain_header_text(std::string_view value) {
  for (unsigned char ch : value)
    if (ch != '\t' && (ch < 0x20 || ch > 0x7E)) return false;
  return true;
}

// The HTTP layer parses as a browser does: it drops line breaks and tabs
// and escapes other control characters, so a URL holding one would be sent
// as something other than what was given. Such a URL is refused unsent; the
// text names no part of it.
constexpr const char* kControlInUrl = "request URL holds a control character; refused";

bool has_control_character(std::string_view text) noexcept {
  for (const char ch : text) {
    // Plain char may be signed; without the cast a UTF-8 byte such as 0xC3 would be negative, fall
    // below 0x20 and be refused.
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// A parsed http(s) URL, or the refusal. Runs no I/O.
Result<net::Url, ZantoriaError> parse_http_url(std::string_view text) {
  // Must come before parsing, because the parsed URL no longer shows the characters that were
  // dropped.
  if (has_control_character(text)) return Err(config_error(kControlInUrl));
  auto url = net::parse_url(text);
  if (!url) return Err(config_error("invalid URL: " + url.error().message()));
  if (url->scheme != "http" && url->scheme != "https")
    return Err(config_error("unsupported URL scheme: " + url->scheme + " (only http and https are allowed)"));
  return std::move(*url);
}

// The address checks of one URL: names that are local by definition,
// literal addresses, then every address the host resolves to (test routes
// first, as the HTTP client itself connects to them). On success, the pins
// that hold the request to the addresses checked.
asio::awaitable<Result<std::vector<net::HostPin>, ZantoriaError>> check_addresses(const net::Url& url) {
  const std::string host = common::to_lower(url.host);
  // Decided by name alone, before any lookup, so the answer of a resolver plays no part.
  if (net::is_local_hostname(host))
    co_return Err(config_error("SSRF protection: requests to " + host + " are blocked"));
  const std::string bare(strip_brackets(host));
  boost::system::error_code parse_error;
  const auto literal = ip::make_address(bare, parse_error);
  if (!parse_error) {
    if (is_private_address(literal))
      co_return Err(config_error("SSRF protection: requests to private IP " + literal.to_string() + " are blocked"));
    // A literal address needs no lookup when the client connects, so there is nothing to pin.
    co_return std::vector<net::HostPin>{};
  }
  std::vector<ip::address> resolved;
  if (net::find_test_route(bare)) {
    // The route's loopback address goes through the same judgement below as a resolved one.
    resolved.push_back(ip::make_address_v4("127.0.0.1"));
  } else {
    auto executor = co_await asio::this_coro::executor;
    ip::tcp::resolver resolver(executor);
    auto [error, results] =
        co_await resolver.async_resolve(bare, std::to_string(url.effective_port()), asio::as_tuple(asio::use_awaitable));
    // A host that cannot be resolved is refused, since without addresses there is nothing to
    // judge.
    if (error) co_return Err(config_error("SSRF protection: cannot resolve host " + bare + ": " + error.message()));
    // Every answer is kept, not just the first, because a single private one must refuse the host.
    for (const auto& entry : results) resolved.push_back(entry.endpoint().address());
  }
  co_return pin_checked_addresses(url, resolved);
}

}  // namespace

bool is_private_address(const ip::address& address) noexcept { return net::is_blocked_address(address, false); }

// Turns the resolver's answers into one pin, or refuses them all: a host with one public and one
// private address is blocked, not narrowed to the public one.
Result<std::vector<net::HostPin>, ZantoriaError> pin_checked_addresses(const net::Url& url,
                                                                       const std::vector<ip::address>& resolved) {
  const std::string host = common::to_lower(strip_brackets(url.host));
  // An empty list must be an error here, since an empty pin list means elsewhere that the request
  // goes out unpinned.
  if (resolved.empty()) return Err(config_error("SSRF protection: host " + host + " resolves to no address"));
  net::HostPin pin{host, url.effective_port(), {}};
  for (const auto& address : resolved) {
    if (is_private_address(address))
      return Err(config_error("SSRF protection: requests to " + host + " are blocked (it resolves to private IP " +
                              address.to_string() + ")"));
    // A v4-mapped answer is dialled as the IPv4 address it carries, the
    // one that was judged.
    const auto dialled = address.is_v6() && address.to_v6().is_v4_mapped()
                             ? ip::address(ip::make_address_v4(ip::v4_mapped, address.to_v6()))
                             : address;
    std::string text = dialled.to_string();
    // Duplicates are dropped and the resolver's order is kept. A v4-mapped answer and the same
    // address in plain IPv4 give the same text, so they count once.
    if (std::find(pin.addresses.begin(), pin.addresses.end(), text) == pin.addresses.end())
      pin.addresses.push_back(std::move(text));
  }
  return std::vector<net::HostPin>{std::move(pin)};
}

// Adds at most one header. Name and value are both validated before the request is touched, so a
// failure leaves it as it was, and the error text leaves the value out.
Result<void, std::string> RestAuth::apply(net::Request& request) const {
  auto add = [&request](std::string name, std::string value, bool credential) -> Result<void, std::string> {
    if (!net::is_valid_header_name(name)) return Err(std::string("invalid authentication header name"));
    if (!net::is_valid_header_value(value))
      return Err("invalid value for authentication header " + name + " (value redacted)");
    // The name is copied here before the next line moves it into the header. Only the API key form
    // sets this flag.
    if (credential) request.credential_headers.push_back(name);
    request.headers.push_back(net::Header{std::move(name), std::move(value)});
    return {};
  };
  return std::visit(
      [&](const auto& d) -> Result<void, std::string> {
        using T = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<T, None>) {
          return {};
        } else if constexpr (std::is_same_v<T, Bearer>) {
          return add("Authorization", "Bearer " + d.token, false);
        } else if constexpr (std::is_same_v<T, Basic>) {
          // User and password are joined by a colon and then base64-encoded, as HTTP Basic
          // authentication requires.
          return add("Authorization", "Basic " + common::base64_encode(d.user + ":" + d.password), false);
        } else {
          // What remains is the API key, the one form whose header name comes from the
          // configuration and so can fail the name check.
          return add(d.header, d.key, true);
        }
      },
      detail_);
}

// The index follows the order in which the variant lists its alternatives; reordering them there
// means changing these cases too.
std::string_view RestAuth::kind_name() const noexcept {
  switch (detail_.index()) {
    case 1: return "Bearer";
    case 2: return "ApiKey";
    case 3: return "Basic";
    default: return "None";
  }
}

Result<std::unique_ptr<RestSourceAdapter>, ZantoriaError> RestSourceAdapter::create(asio::io_context& io,
                                                                                    RestSourceConfig config) {
  // Only emptiness is tested here. A malformed URL or a wrong scheme shows up when the guard first
  // runs, at connect.
  if (config.base_url.empty()) return Err(config_error("REST source adapter URL cannot be empty"));
  return std::unique_ptr<RestSourceAdapter>(new RestSourceAdapter(io, std::move(config)));
}

RestSourceAdapter::RestSourceAdapter(asio::io_context& io, RestSourceConfig config)
    : io_(io), config_(std::move(config)) {}

RestSourceAdapter::~RestSourceAdapter() = default;

AdapterState RestSourceAdapter::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void RestSourceAdapter::set_state(AdapterState state) {
  std::lock_guard lock(mutex_);
  state_ = state;
}

// Hands out a shared owner, so a request under way keeps its client alive even if disconnect drops
// the adapter's own reference.
std::shared_ptr<net::HttpClient> RestSourceAdapter::client() const {
  std::lock_guard lock(mutex_);
  return client_;
}

std::optional<std::string> RestSourceAdapter::etag() const {
  std::lock_guard lock(mutex_);
  return etag_;
}

void RestSourceAdapter::set_etag(std::optional<std::string> etag) {
  std::lock_guard lock(mutex_);
  etag_ = std::move(etag);
}

// Runs anew for every request, as DNS answers can change between them. Allowing private networks
// skips the address checks and the pins, but control characters and schemes other than http and
// https are still refused.
asio::awaitable<Result<std::vector<net::HostPin>, ZantoriaError>> RestSourceAdapter::guard() const {
  auto url = parse_http_url(config_.base_url);
  if (!url) co_return Err(std::move(url).error());
  if (config_.allow_private_networks) co_return std::vector<net::HostPin>{};
  co_return co_await check_addresses(*url);
}

net::Request RestSourceAdapter::make_request(std::string method, std::string url,
                                             std::vector<net::HostPin> pins) const {
  net::Request request;
  // The client would look the name up again when it connects, and a DNS
  // answer that changed since the check could then reach a private
  // address; the pins send it to the addresses the guard passed.
  request.pins = std::move(pins);
  request.method = std::move(method);
  request.url = std::move(url);
  request.timeout = config_.timeout;
  request.max_body_bytes = config_.max_body_bytes;
  // Redirects are not followed: the target could be a host whose addresses the guard never judged.
  request.max_redirects = 0;
  return request;
}

// Ends in one of three states: Active with a new client, Connecting when the guard refuses, or
// Error when the timeout is not positive.
asio::awaitable<Result<void, ZantoriaError>> RestSourceAdapter::connect() {
  set_state(AdapterState::Connecting);
  auto checked = co_await guard();
  if (!checked) co_return Err(std::move(checked).error());
  if (config_.timeout.count() <= 0) {
    // Unlike a guard refusal this is not retried by fetch, which reports an adapter in Error as
    // not active until connect is called again.
    set_state(AdapterState::Error);
    co_return Err(config_error("failed to build HTTP client: request timeout must be greater than zero"));
  }
  net::ClientOptions options;
  options.timeout = config_.timeout;
  // Connecting may not take longer than the whole request: with a request timeout of 2 s, a longer
  // default connect timeout is cut to 2 s.
  options.connect_timeout = std::min(options.connect_timeout, config_.timeout);
  options.max_body_bytes = config_.max_body_bytes;
  auto client = std::make_shared<net::HttpClient>(io_, options);
  // Taken after the last await, so the mutex is not held across a suspension. Client and state
  // change under one lock, so nobody sees Active before the client is there.
  std::lock_guard lock(mutex_);
  client_ = std::move(client);
  state_ = AdapterState::Active;
  co_return Result<void, ZantoriaError>{};
}

asio::awaitable<void> RestSourceAdapter::disconnect() {
  std::shared_ptr<net::HttpClient> dropped;
  {
    std::lock_guard lock(mutex_);
    // Moved out under the lock but released when the coroutine ends, so the client's destructor
    // does not run with the mutex held.
    dropped = std::move(client_);
    state_ = AdapterState::Disconnected;
  }
  co_return;
}

// The only error is a missing client. A guard refusal, a bad authentication header, a failed send
// or a status outside 200 to 399 all answer false, and the adapter's state is left alone.
asio::awaitable<Result<bool, ZantoriaError>> RestSourceAdapter::health_check() {
  auto http = client();
  if (!http) co_return Err(config_error("REST adapter not connected"));
  auto checked = co_await guard();
  if (!checked) co_return false;
  auto request = make_request("HEAD", config_.base_url, std::move(*checked));
  if (!config_.auth.apply(request)) co_return false;
  auto response = co_await http->send(std::move(request));
  co_return response && response->status >= 200 && response->status <= 399;
}

// Conditions that need no network are tested before the guard resolves the host, and the body is
// parsed only after a 2xx status.
asio::awaitable<Result<core::Value, ZantoriaError>> RestSourceAdapter::fetch(std::optional<std::string> query) {
  // The fabric never connects a source it registered; a new one connects
  // on its first fetch, and one whose connect the address guard refused
  // (left Connecting) tries again, so every fetch answers with the guard's
  // own reason.
  if (const auto now = state(); now == AdapterState::Registered || now == AdapterState::Connecting) {
    auto connected = co_await connect();
    if (!connected) co_return Err(std::move(connected).error());
  }
  if (const auto now = state(); now != AdapterState::Active)
    co_return Err(config_error("adapter not active (state: " + std::string(fabric::adapter_state_name(now)) + ")"));
  auto http = client();
  // State and client are read under separate locks, so a disconnect in between can leave none even
  // though Active was just seen.
  if (!http) co_return Err(config_error("REST adapter not connected"));

  // Checked apart from the base URL because the guard parses only the latter, without the query.
  if (query && has_control_character(*query)) co_return Err(config_error(kControlInUrl));
  std::string url = config_.base_url;
  if (query) {
    // With a base ending in "/items?limit=5", the query "page=2" is joined by '&' to give
    // "/items?limit=5&page=2"; without a '?' in the base it would start with one. The query is
    // added as given, so the caller must have escaped it.
    url += url.find('?') == std::string::npos ? '?' : '&';
    url += *query;
  }
  std::optional<express::TenantScope> pair;
  if (config_.tenant) pair = express::TenantScope{config_.tenant->column_name, config_.tenant->tenant_id};
  // The proof is made on the final URL, query included, and must pass before anything is sent.
  // With no tenant configured it receives a null scope.
  if (auto scoped = express::prove_tenant_scope(config_.source_name, config_.multi_tenant, pair ? &*pair : nullptr,
                                                url, express::ScopeProofKind::Url);
      !scoped)
    co_return Err(std::move(scoped).error());
  // Needed even right after connect, which uses its check only to decide and keeps no pins. A
  // first fetch therefore runs the guard twice.
  auto checked = co_await guard();
  if (!checked) co_return Err(std::move(checked).error());

  auto request = make_request("GET", std::move(url), std::move(*checked));
  if (auto authed = config_.auth.apply(request); !authed)
    co_return Err(config_error("HTTP request failed: " + authed.error()));
  auto response = co_await http->send(std::move(request));
  if (!response) {
    // An oversized body gets its own text, apart from the general request failures.
    if (response.error().kind() == net::NetError::Kind::BodyTooLarge)
      co_return Err(config_error("response body exceeds " + response.error().message() + " bytes"));
    co_return Err(config_error("HTTP request failed: " + response.error().to_string()));
  }
  // Stricter than health_check: a 304 counts as healthy there, but here it fails with "HTTP 304
  // Not Modified", since only a 2xx answer is taken to carry the value. The text names the masked
  // base URL, without the query.
  if (response->status < 200 || response->status > 299)
    co_return Err(config_error("HTTP " + status_text(*response) + " from " +
                               common::redact::mask_db_urls(config_.base_url)));
  auto value = core::json::read(response->body);
  if (!value) co_return Err(config_error("JSON parse error in response: " + value.error().to_string()));
  co_return std::move(*value);
}

// Only compares: the ETag seen is not stored, so repeated calls give the same answer until
// set_etag is called. Unlike fetch, it does not connect by itself.
asio::awaitable<Result<bool, ZantoriaError>> RestSourceAdapter::has_changed() {
  auto http = client();
  if (!http) co_return Err(config_error("REST adapter not connected"));
  auto checked = co_await guard();
  if (!checked) co_return Err(std::move(checked).error());
  auto request = make_request("HEAD", config_.base_url, std::move(*checked));
  if (auto authed = config_.auth.apply(request); !authed)
    co_return Err(config_error("HEAD request failed: " + authed.error()));
  auto response = co_await http->send(std::move(request));
  if (!response) co_return Err(config_error("HEAD request failed: " + response.error().to_string()));
  // Read after the response arrives, so a tag set while the request was under way is the one
  // compared. With none held the answer is true, but a failed request has already been reported as
  // an error.
  const auto held = etag();
  if (!held) co_return true;
  const auto header = response->header("etag");
  if (!header) co_return true;
  // A header with other bytes is read as empty text, so it counts as a change from any non-empty
  // tag held.
  const std::string_view seen = plain_header_text(*header) ? *header : std::string_view();
  // An exact text comparison: a weak tag W/"a" and a strong tag "a" count as different. The
  // response's status plays no part.
  co_return seen != *held;
}

}  // namespace quorvel::zantoria
