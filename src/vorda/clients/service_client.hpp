// ServiceClient: the platform's client for other HTTP services that speak
// JSON. It holds a base URL, headers sent with every request and an
// HttpClient (http_client.hpp), which guards every URL and retries
// time-outs and connection failures. Over one request core it offers JSON
// operations (the body encoded as JSON, a status outside 200-299 an error,
// the answer decoded as one JSON value), raw operations (the whole
// HttpResponse whatever its status), and TypedServiceClient, which hands
// a successful body to a decoder.
//
//   auto client = ServiceClient("https://billing.example.test/v1").default_headers(token);
//   if (!client) ...;                                // InvalidHeader
//   auto invoice = co_await client->get("/invoices/7");
//
// Every request handed to the HttpClient is logged (target
// "quorvel_vorda::service_client"): INFO "service_client.request.start"
// (method, path, has_auth), then INFO "service_client.request.ok" (method,
// path, status, latency_ms) or WARN "service_client.request.error"
// (method, path, latency_ms, error). `path` is the caller's path with URL
// secrets masked, never the joined URL; no event carries a header, so a
// bearer token shows only as has_auth.
//
// Thread safety: a configured client is immutable and may serve any number
// of concurrent requests from any threads; it must outlive them.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "common/error_skeleton.hpp"
#include "common/result.hpp"
#include "core/value/value.hpp"
#include "vorda/clients/http_client.hpp"

namespace boost::asio {
class io_context;
}

namespace quorvel::vorda::clients {

struct ServiceClientErrorKinds {
  enum class Kind : std::uint8_t { Http, Serialize, Deserialize, HttpStatus, InvalidPath, InvalidHeader };
  struct Http {
    HttpClientError error;
  };
  template <Kind K>
  struct Text {
    std::string message;
    friend bool operator==(const Text&, const Text&) = default;
  };
  using Serialize = Text<Kind::Serialize>;
  struct Deserialize {
    std::string body;  // cut by truncate_body
    std::string message;
    std::uint16_t status = 0;
    friend bool operator==(const Deserialize&, const Deserialize&) = default;
  };
  struct HttpStatus {
    std::string body;  // cut by truncate_body
    std::uint16_t status = 0;
    friend bool operator==(const HttpStatus&, const HttpStatus&) = default;
  };
  using InvalidPath = Text<Kind::InvalidPath>;
  using InvalidHeader = Text<Kind::InvalidHeader>;
  using Detail = std::variant<Http, Serialize, Deserialize, HttpStatus, InvalidPath, InvalidHeader>;
  static constexpr std::string_view kKindNames[] = {"Http",       "Serialize",   "Deserialize",
                                                    "HttpStatus", "InvalidPath", "InvalidHeader"};
};

class ServiceClientError : public common::ErrorBase<ServiceClientErrorKinds> {
 public:
  static ServiceClientError http(HttpClientError e) { return ServiceClientError(Http{std::move(e)}); }
  static ServiceClientError serialize(std::string m) { return ServiceClientError(Serialize{std::move(m)}); }
  static ServiceClientError deserialize(std::string body, std::string message, std::uint16_t status) {
    return ServiceClientError(Deserialize{std::move(body), std::move(message), status});
  }
  static ServiceClientError http_status(std::string body, std::uint16_t status) {
    return ServiceClientError(HttpStatus{std::move(body), status});
  }
  static ServiceClientError invalid_path(std::string m) { return ServiceClientError(InvalidPath{std::move(m)}); }
  static ServiceClientError invalid_header(std::string m) { return ServiceClientError(InvalidHeader{std::move(m)}); }

  // "http error: <the HttpClientError's text>", "failed to serialize
  // request body: <m>", "failed to deserialize response body (status=<s>):
  // <m>", "server returned non-success status <s>", "invalid path: <m>",
  // "invalid header: <m>". The kept bodies are never shown.
  std::string to_string() const;

 private:
  using ErrorBase::ErrorBase;
};

// Error bodies are kept up to this many bytes.
inline constexpr std::size_t kMaxKeptBodyBytes = 4096;

// `body` when it has at most `limit` bytes; else its longest prefix of at
// most `limit` bytes that ends on a character boundary, then "...
// [truncated N bytes]" with the number of bytes cut.
std::string truncate_body(std::string_view body, std::size_t limit = kMaxKeptBodyBytes);

// The response when its status is 200-299, else HttpStatus with the status
// and the cut body.
Result<HttpResponse, ServiceClientError> ensure_success(HttpResponse response);

// The body as one JSON value, or Deserialize with the reader's text, the
// response's status and the cut body.
Result<core::Value, ServiceClientError> parse_json_body(const HttpResponse& response);

// The decoder of JSON-valued typed clients: `body` read as one JSON value,
// or Deserialize as parse_json_body gives it.
Result<core::Value, ServiceClientError> decode_json_value(std::string_view body, std::uint16_t status);

// `body` as compact JSON text; Serialize when a text in it is not UTF-8.
Result<std::string, ServiceClientError> serialize_body(const core::Value& body);

class ServiceClient {
 public:
  // `base_url` is kept as given; it must not be empty when a request is
  // made. No headers.
  explicit ServiceClient(std::string base_url, HttpClient http_client = HttpClient());

  // Sets the HttpClient's limit per attempt.
  ServiceClient with_timeout(std::chrono::milliseconds timeout) &&;
  // Stores one header under exactly `name` (another spelling of a stored
  // name is another entry). InvalidHeader "invalid header name: invalid
  // HTTP header name" for a name that is no token, "invalid header value:
  // failed to parse header value" for a value holding a control byte other
  // than tab; the client is released then.
  Result<ServiceClient, ServiceClientError> try_with_header(std::string name, std::string value) &&;
  // Stores "Authorization: Bearer <token>", replacing a value stored under
  // exactly "Authorization"; the same InvalidHeader for a token holding a
  // control byte.
  Result<ServiceClient, ServiceClientError> default_headers(std::string_view bearer_token) &&;

  const std::string& base_url() const noexcept { return base_url_; }
  const HeaderMap& headers() const noexcept { return headers_; }
  const HttpClient& http_client() const noexcept { return http_; }

  // The joined URL: InvalidPath "base URL is empty" for an empty base;
  // else the base without its trailing slashes, and when anything is left
  // of `path` once its leading slashes are gone, "/" and that rest.
  // Nothing is parsed or escaped.
  Result<std::string, ServiceClientError> build_url(std::string_view path) const;

  // The request core: joins the URL (failing at once, with no event, on
  // InvalidPath), sends through the HttpClient with a copy of the headers
  // (none when there are none) and `body`, and gives the response of any
  // status, or Http with the HttpClient's error.
  boost::asio::awaitable<Result<HttpResponse, ServiceClientError>> request(std::string method, std::string path,
                                                                           std::optional<std::string> body) const;

  // JSON operations: the body through serialize_body (Serialize fails
  // before anything is sent or logged), ensure_success, parse_json_body.
  boost::asio::awaitable<Result<core::Value, ServiceClientError>> get(std::string path) const;
  boost::asio::awaitable<Result<core::Value, ServiceClientError>> post(std::string path, core::Value body) const;
  boost::asio::awaitable<Result<core::Value, ServiceClientError>> put(std::string path, core::Value body) const;
  boost::asio::awaitable<Result<core::Value, ServiceClientError>> delete_(std::string path) const;

  // Raw operations: the response whatever its status.
  boost::asio::awaitable<Result<HttpResponse, ServiceClientError>> get_raw(std::string path) const;
  boost::asio::awaitable<Result<HttpResponse, ServiceClientError>> post_raw(std::string path, core::Value body) const;
  boost::asio::awaitable<Result<HttpResponse, ServiceClientError>> put_raw(std::string path, core::Value body) const;
  boost::asio::awaitable<Result<HttpResponse, ServiceClientError>> delete_raw(std::string path) const;

  // The operations run to completion on `runtime`, blocking the calling
  // thread (not one of `runtime`'s own).
  Result<core::Value, ServiceClientError> get_blocking(boost::asio::io_context& runtime, std::string path) const;
  Result<core::Value, ServiceClientError> delete_blocking(boost::asio::io_context& runtime, std::string path) const;
  Result<HttpResponse, ServiceClientError> post_raw_blocking(boost::asio::io_context& runtime, std::string path,
                                                             core::Value body) const;
  Result<HttpResponse, ServiceClientError> get_raw_blocking(boost::asio::io_context& runtime, std::string path) const;

 private:
  std::string base_url_;
  HttpClient http_;
  HeaderMap headers_;
};

// A ServiceClient whose successful bodies go to `decode` (decode_json_value
// for JSON values). Each operation is the raw one, then ensure_success,
// then the decoder with the body and the status.
template <class T>
class TypedServiceClient {
 public:
  using Decoder = Result<T, ServiceClientError> (*)(std::string_view body, std::uint16_t status);

  TypedServiceClient(ServiceClient client, Decoder decode) : client_(std::move(client)), decode_(decode) {}

  const ServiceClient& client() const noexcept { return client_; }

  boost::asio::awaitable<Result<T, ServiceClientError>> get_typed(std::string path) const {
    co_return decoded(co_await client_.get_raw(std::move(path)));
  }
  boost::asio::awaitable<Result<T, ServiceClientError>> post_typed(std::string path, core::Value body) const {
    co_return decoded(co_await client_.post_raw(std::move(path), std::move(body)));
  }
  boost::asio::awaitable<Result<T, ServiceClientError>> put_typed(std::string path, core::Value body) const {
    co_return decoded(co_await client_.put_raw(std::move(path), std::move(body)));
  }
  boost::asio::awaitable<Result<T, ServiceClientError>> delete_typed(std::string path) const {
    co_return decoded(co_await client_.delete_raw(std::move(path)));
  }

 private:
  Result<T, ServiceClientError> decoded(Result<HttpResponse, ServiceClientError> raw) const {
    if (!raw) return Err(std::move(raw).error());
    auto ok = ensure_success(std::move(*raw));
    if (!ok) return Err(std::move(ok).error());
    return decode_(ok->body, ok->status);
  }

  ServiceClient client_;
  Decoder decode_;
};

}  // namespace quorvel::vorda::clients
