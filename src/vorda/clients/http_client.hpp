// HttpClient: the service platform's outbound HTTP client. One request is a
// method, a URL, optional headers and an optional JSON body; it passes the
// outbound URL guard (outbound_url.hpp), is sent on the network layer's
// client (net/http_client.hpp), and time-outs and connection failures are
// tried again after 100, 200, 400, ... ms. Statuses are never retried: a
// 4xx or 5xx is a response.
//
//   HttpClient client = HttpClient().with_timeout(5s).with_max_retries(1);
//   auto r = co_await client.get("https://api.example.test/items");
//   if (!r) log(r.error().to_string());   // "request timed out", "SSRF blocked: ..."
//
// What is dialled is what was judged: a literal address is dialled as it
// is, and a host name is looked up and the request pinned to the answers
// the classifier allows (net::resolve_guarded), so a name whose every
// answer is private or loopback is refused like the literal would be. No
// redirect is followed and no proxy from the environment is used.
//
// Thread safety: a configured client is immutable; any number of
// coroutines on any threads may send through it at once. Copies share the
// kept-alive connections. A request runs on the io_context of the
// coroutine awaiting it; the client must outlive its requests.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error_skeleton.hpp"
#include "common/result.hpp"
#include "net/address_guard.hpp"
#include "net/http_client.hpp"
#include "net/url.hpp"

namespace boost::asio {
class io_context;
}

namespace quorvel::vorda::clients {

struct HttpClientErrorKinds {
  enum class Kind : std::uint8_t { SsrfBlocked, Timeout, Connection, InvalidUrl };
  static constexpr common::KindText<Kind> kTexts[] = {
      {Kind::SsrfBlocked, "SsrfBlocked", "SSRF blocked: "},
      {Kind::Timeout, "Timeout", "request timed out"},
      {Kind::Connection, "Connection", "connection error: "},
      {Kind::InvalidUrl, "InvalidUrl", "invalid URL: "},
  };
};

// The display texts: "SSRF blocked: <why>", "request timed out",
// "connection error: <the network layer's text>", "invalid URL: <why>".
// No text holds a URL secret.
class HttpClientError : public common::MessageError<HttpClientErrorKinds> {
 public:
  static HttpClientError ssrf_blocked(std::string why) { return HttpClientError(Kind::SsrfBlocked, std::move(why)); }
  static HttpClientError timeout() { return HttpClientError(Kind::Timeout, {}); }
  static HttpClientError connection(std::string why) { return HttpClientError(Kind::Connection, std::move(why)); }
  static HttpClientError invalid_url(std::string why) { return HttpClientError(Kind::InvalidUrl, std::move(why)); }
  using MessageError::message;

 private:
  using MessageError::MessageError;
};

// Header name to value; a request sends its entries in key order.
using HeaderMap = std::map<std::string, std::string>;

struct HttpResponse {
  std::uint16_t status = 0;
  // Lower-case names. A value holding a byte other than tab or 0x20-0x7E
  // is left out; a repeated name keeps its last value.
  HeaderMap headers;
  // The body as UTF-8, each ill-formed sequence replaced by U+FFFD.
  std::string body;
};

class HttpClient {
 public:
  // No allow-list, a 30-second limit per attempt, 3 retries, the system
  // resolver.
  HttpClient();

  // The limit of one attempt, from connecting until the whole body is read;
  // fresh kept-alive connections. A zero or negative limit fails every
  // attempt as timed out.
  HttpClient with_timeout(std::chrono::milliseconds timeout) &&;
  // Retries after the first attempt.
  HttpClient with_max_retries(std::uint32_t max_retries) &&;
  // Only these hosts are admitted (ASCII case aside); an empty list admits
  // none.
  HttpClient with_allowed_hosts(std::vector<std::string> allowed_hosts) &&;
  // Where host names are looked up; tests stand in one that answers their
  // fake's names.
  HttpClient with_resolver(net::AddressResolver resolver) &&;

  const std::optional<std::vector<std::string>>& allowed_hosts() const noexcept { return allowed_hosts_; }
  std::chrono::milliseconds timeout() const noexcept { return timeout_; }
  std::uint32_t max_retries() const noexcept { return max_retries_; }

  // Sends one request and reads the whole response.
  //   SsrfBlocked, InvalidUrl: the guard's refusals (nothing is sent, no
  //     wait); SsrfBlocked "URL points to private/loopback network" also for
  //     a name that resolves to blocked addresses only.
  //   InvalidUrl "invalid HTTP method: <method>": `method` is empty or not a
  //     token. Other tokens ("get") are sent as written.
  //   Timeout, Connection "connection failed: <text>": the last attempt's
  //     failure, once every attempt has timed out or failed to connect
  //     (name resolution, TCP or TLS).
  //   Connection "failed to read response body: <text>": the head arrived
  //     but the body could not be read; not retried.
  //   Connection "<text>": any other failure (a header that is no token or
  //     holds a control byte, a transport fault); not retried.
  // With a `body`, "content-type: application/json" is sent after the
  // caller's headers.
  boost::asio::awaitable<Result<HttpResponse, HttpClientError>> request(std::string method, std::string url,
                                                                        std::optional<HeaderMap> headers,
                                                                        std::optional<std::string> body) const;

  // request() with "GET", "POST", "PUT", "DELETE" and no headers.
  boost::asio::awaitable<Result<HttpResponse, HttpClientError>> get(std::string url) const;
  boost::asio::awaitable<Result<HttpResponse, HttpClientError>> post(std::string url, std::string body) const;
  boost::asio::awaitable<Result<HttpResponse, HttpClientError>> put(std::string url, std::string body) const;
  boost::asio::awaitable<Result<HttpResponse, HttpClientError>> delete_(std::string url) const;

  // The verbs run to completion on `runtime`, blocking the calling thread,
  // which must not be one of `runtime`'s own.
  Result<HttpResponse, HttpClientError> get_blocking(boost::asio::io_context& runtime, std::string url) const;
  Result<HttpResponse, HttpClientError> post_blocking(boost::asio::io_context& runtime, std::string url,
                                                      std::string body) const;
  Result<HttpResponse, HttpClientError> put_blocking(boost::asio::io_context& runtime, std::string url,
                                                     std::string body) const;
  Result<HttpResponse, HttpClientError> delete_blocking(boost::asio::io_context& runtime, std::string url) const;

 private:
  std::optional<std::vector<std::string>> allowed_hosts_;
  std::chrono::milliseconds timeout_{std::chrono::seconds(30)};
  std::uint32_t max_retries_ = 3;
  net::AddressResolver resolver_;
  std::shared_ptr<net::ConnectionPool> connections_;
};

// The client's outbound URL guard: check_outbound_url (outbound_url.hpp)
// with `client`'s allow-list, its refusals as SsrfBlocked and its invalid
// URLs as InvalidUrl, with the guard's texts. No I/O; gives the URL as
// judged.
Result<net::Url, HttpClientError> validate_outbound_url(const HttpClient& client, std::string_view url);

// The back-off before attempt `attempt` (1 or more): 100 x 2^(attempt-1)
// ms, saturating at the largest duration.
std::chrono::milliseconds retry_backoff(std::uint32_t attempt) noexcept;

}  // namespace quorvel::vorda::clients
