/*
 * Sends JSON requests to one base URL and turns each outcome into a response, a JSON value or a
 * typed error. The verbs share one path: a value to send becomes checked UTF-8 text, request()
 * joins the URL, adds the stored headers, logs and awaits the HttpClient, and the raw verbs return
 * that result as it is. The JSON verbs put the raw result through a status check and then the
 * reader. Headers and time-out are set on an rvalue client before use; the request methods are
 * const and only read that state.
 */
#include "vorda/clients/service_client.hpp"

#include <boost/asio/io_context.hpp>

#include <utility>

#include "common/async/run_blocking.hpp"
#include "common/log.hpp"
#include "common/redact/url_mask.hpp"
#include "common/utf8.hpp"
#include "core/value/json.hpp"
#include "net/http_client.hpp"

namespace quorvel::vorda::clients {
namespace {

namespace asio = boost::asio;

constexpr std::string_view kTarget = "quorvel_vorda::service_client";
// Shared by try_with_header and default_headers, so both report a bad value with the same text.
constexpr std::string_view kBadHeaderValue = "invalid header value: failed to parse header value";

// A path may hold a whole URL or a query with a key in it.
std::string shown_path(std::string_view path) {
  // A path with "://" is masked as a whole URL, anything else as a request target; the two forms
  // need different maskers.
  if (path.find("://") != std::string_view::npos) return common::redact::mask_url_secrets(path);
  return common::redact::mask_target_secrets(path);
}

std::string milliseconds_since(std::chrono::steady_clock::time_point start) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  // The clamp comes before the unsigned cast, where a negative count would wrap to a huge number.
  // Fractions are dropped: 1.9 ms is logged as 1.
  return std::to_string(static_cast<std::uint64_t>(ms.count() < 0 ? 0 : ms.count()));
}

// The longest prefix of at most `limit` bytes that ends on a character
// boundary of UTF-8 text.
std::size_t boundary_at_most(std::string_view text, std::size_t limit) {
  // Requires limit < text.size(), since text[cut] is read at once; truncate_body's size test
  // ensures it. Bytes of the form 10xxxxxx continue a character, so the cut steps back to its lead
  // byte: for 61 C3 A9 and limit 2, text[2] is A9 and text[1] is C3, a lead byte, so the cut is 1.
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

}  // namespace

std::string ServiceClientError::to_string() const {
  // Serialize, InvalidPath and InvalidHeader have the same layout but are distinct types through
  // their Kind argument, which lets the type tests tell them apart. The final else stands for
  // InvalidHeader; a new alternative with a message member would also land there and be labelled
  // as a header error unless it gets its own branch.
  return std::visit(
      [](const auto& d) -> std::string {
        using D = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<D, Http>) {
          return "http error: " + d.error.to_string();
        } else if constexpr (std::is_same_v<D, Serialize>) {
          return "failed to serialize request body: " + d.message;
        } else if constexpr (std::is_same_v<D, Deserialize>) {
          return "failed to deserialize response body (status=" + std::to_string(d.status) + "): " + d.message;
        } else if constexpr (std::is_same_v<D, HttpStatus>) {
          return "server returned non-success status " + std::to_string(d.status);
        } else if constexpr (std::is_same_v<D, InvalidPath>) {
          return "invalid path: " + d.message;
        } else {
          return "invalid header: " + d.message;
        }
      },
      detail());
}

std::string truncate_body(std::string_view body, std::size_t limit) {
  if (body.size() <= limit) return std::string(body);
  const std::size_t cut = boundary_at_most(body, limit);
  std::string out(body.substr(0, cut));
  // The count is taken from the actual cut, not from limit, so bytes dropped by stepping back are
  // included. 5000 ASCII bytes with limit 4096 keep 4096 and report 904. The note is added after
  // the cut, so the result can be longer than limit.
  out += "... [truncated " + std::to_string(body.size() - cut) + " bytes]";
  return out;
}

Result<HttpResponse, ServiceClientError> ensure_success(HttpResponse response) {
  if (response.status >= 200 && response.status <= 299) return response;
  // Only the error's copy of the body is cut; a successful response passes through whole.
  return Err(ServiceClientError::http_status(truncate_body(response.body), response.status));
}

Result<core::Value, ServiceClientError> decode_json_value(std::string_view body, std::uint16_t status) {
  auto value = core::json::read(body);
  if (!value) return Err(ServiceClientError::deserialize(truncate_body(body), value.error().to_string(), status));
  return std::move(*value);
}

Result<core::Value, ServiceClientError> parse_json_body(const HttpResponse& response) {
  return decode_json_value(response.body, response.status);
}

Result<std::string, ServiceClientError> serialize_body(const core::Value& body) {
  std::string text = core::json::write(body);
  // The writer copies texts as they are; JSON on the wire must be UTF-8.
  if (const auto fault = common::first_utf8_fault(text)) {
    // Checking the finished text once covers every string in the value, object keys included,
    // wherever it is nested.
    return Err(ServiceClientError::serialize("a text is not valid UTF-8: " + common::describe_utf8_fault(*fault)));
  }
  return text;
}

ServiceClient::ServiceClient(std::string base_url, HttpClient http_client)
    : base_url_(std::move(base_url)), http_(std::move(http_client)) {}

ServiceClient ServiceClient::with_timeout(std::chrono::milliseconds timeout) && {
  // HttpClient's setters are callable only on an rvalue and return the client by value, so the
  // member is moved out and assigned back.
  http_ = std::move(http_).with_timeout(timeout);
  return std::move(*this);
}

Result<ServiceClient, ServiceClientError> ServiceClient::try_with_header(std::string name, std::string value) && {
  if (!net::is_valid_header_name(name)) {
    return Err(ServiceClientError::invalid_header("invalid header name: invalid HTTP header name"));
  }
  if (!net::is_valid_header_value(value)) return Err(ServiceClientError::invalid_header(std::string(kBadHeaderValue)));
  // Reached only after both checks pass, so a refused header is never stored. A second call with
  // the same spelling replaces the earlier value.
  headers_.insert_or_assign(std::move(name), std::move(value));
  return std::move(*this);
}

Result<ServiceClient, ServiceClientError> ServiceClient::default_headers(std::string_view bearer_token) && {
  std::string value = "Bearer ";
  value += bearer_token;
  // The whole "Bearer ..." value is checked; the header name is a fixed valid token and needs no
  // test.
  if (!net::is_valid_header_value(value)) return Err(ServiceClientError::invalid_header(std::string(kBadHeaderValue)));
  headers_.insert_or_assign("Authorization", std::move(value));
  return std::move(*this);
}

Result<std::string, ServiceClientError> ServiceClient::build_url(std::string_view path) const {
  if (base_url_.empty()) return Err(ServiceClientError::invalid_path("base URL is empty"));
  std::string_view base = base_url_;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::string url(base);
  if (!path.empty()) {
    url += '/';
    url += path;
  }
  return url;
}

asio::awaitable<Result<HttpResponse, ServiceClientError>> ServiceClient::request(std::string method, std::string path,
                                                                                 std::optional<std::string> body) const {
  auto url = build_url(path);
  if (!url) co_return Err(std::move(url).error());
  std::optional<HeaderMap> headers;
  // Copied, not moved: the method is const and concurrent requests read the same map.
  if (!headers_.empty()) headers = headers_;
  // The lookup is case-sensitive and matches the exact key that default_headers stores.
  const bool has_auth = headers_.contains("Authorization");
  // Started before the send, so the logged latency covers all attempts and the waits between them.
  const auto start = std::chrono::steady_clock::now();
  const std::string shown = shown_path(path);
  common::log::info(kTarget, "service_client.request.start",
                    {{"method", method}, {"path", shown}, {"has_auth", has_auth ? "true" : "false"}});
  // The method is passed as a copy because the events after the await still log it; the URL,
  // headers and body are not needed again and are moved.
  auto sent = co_await http_.request(method, std::move(*url), std::move(headers), std::move(body));
  if (!sent) {
    auto error = ServiceClientError::http(std::move(sent).error());
    common::log::warn(kTarget, "service_client.request.error",
                      {{"method", method}, {"path", shown}, {"latency_ms", milliseconds_since(start)},
                       {"error", error.to_string()}});
    co_return Err(std::move(error));
  }
  common::log::info(kTarget, "service_client.request.ok",
                    {{"method", method}, {"path", shown}, {"status", std::to_string(sent->status)},
                     {"latency_ms", milliseconds_since(start)}});
  // Any status arrives here as a success, so a 500 is logged as ok with its status; judging it is
  // left to ensure_success.
  co_return std::move(*sent);
}

asio::awaitable<Result<HttpResponse, ServiceClientError>> ServiceClient::get_raw(std::string path) const {
  // Without a body, the HttpClient adds no JSON content type.
  co_return co_await request("GET", std::move(path), std::nullopt);
}

asio::awaitable<Result<HttpResponse, ServiceClientError>> ServiceClient::post_raw(std::string path,
                                                                                  core::Value body) const {
  // Encoding comes first, so a value with bad UTF-8 fails before the start event and before any
  // network work.
  auto text = serialize_body(body);
  if (!text) co_return Err(std::move(text).error());
  co_return co_await request("POST", std::move(path), std::move(*text));
}

asio::awaitable<Result<HttpResponse, ServiceClientError>> ServiceClient::put_raw(std::string path,
                                                                                 core::Value body) const {
  auto text = serialize_body(body);
  if (!text) co_return Err(std::move(text).error());
  co_return co_await request("PUT", std::move(path), std::move(*text));
}

asio::awaitable<Result<HttpResponse, ServiceClientError>> ServiceClient::delete_raw(std::string path) const {
  co_return co_await request("DELETE", std::move(path), std::nullopt);
}

namespace {

// The order decides which error the caller sees: a failed send is passed on unchanged, then the
// status is judged, then the body is read. A 404 with an HTML page is therefore HttpStatus, not
// Deserialize.
Result<core::Value, ServiceClientError> json_of(Result<HttpResponse, ServiceClientError> raw) {
  if (!raw) return Err(std::move(raw).error());
  auto ok = ensure_success(std::move(*raw));
  if (!ok) return Err(std::move(ok).error());
  return parse_json_body(*ok);
}

}  // namespace

asio::awaitable<Result<core::Value, ServiceClientError>> ServiceClient::get(std::string path) const {
  co_return json_of(co_await get_raw(std::move(path)));
}

asio::awaitable<Result<core::Value, ServiceClientError>> ServiceClient::post(std::string path, core::Value body) const {
  co_return json_of(co_await post_raw(std::move(path), std::move(body)));
}

asio::awaitable<Result<core::Value, ServiceClientError>> ServiceClient::put(std::string path, core::Value body) const {
  co_return json_of(co_await put_raw(std::move(path), std::move(body)));
}

// The reply is decoded as for the other verbs; a caller that does not want a JSON value read from
// it uses delete_raw.
asio::awaitable<Result<core::Value, ServiceClientError>> ServiceClient::delete_(std::string path) const {
  co_return json_of(co_await delete_raw(std::move(path)));
}

Result<core::Value, ServiceClientError> ServiceClient::get_blocking(asio::io_context& runtime, std::string path) const {
  // The coroutine refers to this client through its this pointer; blocking until it finishes keeps
  // the client in scope for the whole request.
  return common::async::run_blocking(runtime, get(std::move(path)));
}

Result<core::Value, ServiceClientError> ServiceClient::delete_blocking(asio::io_context& runtime,
                                                                       std::string path) const {
  return common::async::run_blocking(runtime, delete_(std::move(path)));
}

Result<HttpResponse, ServiceClientError> ServiceClient::post_raw_blocking(asio::io_context& runtime, std::string path,
                                                                          core::Value body) const {
  // The raw form is run, so a non-2xx status comes back as a response and not as an error.
  return common::async::run_blocking(runtime, post_raw(std::move(path), std::move(body)));
}

Result<HttpResponse, ServiceClientError> ServiceClient::get_raw_blocking(asio::io_context& runtime,
                                                                         std::string path) const {
  return common::async::run_blocking(runtime, get_raw(std::move(path)));
}

}  // namespace quorvel::vorda::clients
