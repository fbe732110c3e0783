// RestSourceAdapter: a data-fabric source that reads JSON from one HTTP
// endpoint with GET, and answers health and change probes with HEAD.
//
//   RestSourceConfig cfg;
//   cfg.base_url = "https://api.example.test/items";
//   cfg.auth = RestAuth::bearer(token);
//   auto source = RestSourceAdapter::create(io, std::move(cfg));
//   auto items = co_await (*source)->fetch("page=2");  // connects first when new
//
// Address guard: only http and https are accepted, checked before any I/O.
// Unless allow_private_networks is set, the host may not be localhost or a
// name under .localhost, and every address it resolves to (a literal
// address is its own) must pass is_private_address; the guard runs at
// connect and again before every request, so a name that later resolves
// elsewhere is caught too. Each request is pinned to the addresses its
// guard passed, so the connection cannot go where a second lookup of the
// name would send it. allow_private_networks skips the address checks (and
// so the pins) only. Redirects are never followed (a 3xx is an answer). A response body
// is capped (16 MiB unless configured), and a timeout of zero is refused at
// connect.
//
// Secrets: tokens, passwords and API keys go only into request headers;
// URLs in error texts have their user information and query masked.
//
// Thread-safe: the state, client and ETag sit behind a mutex; each request
// holds its own reference to the HTTP client, so disconnect while a request
// runs drops only the adapter's. The io_context given at creation drives
// every request and must outlive the adapter.
//
// Redirects are never followed, and the scheme (http, https only) is checked
// before any I/O, even with allow_private_networks. has_changed reports a
// change whenever no ETag is held (only set_etag stores one) or the answer
// has none, whatever the status.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/result.hpp"
#include "core/value/value.hpp"
#include "net/http_client.hpp"
#include "net/url.hpp"
#include "zantoria/error/error.hpp"
#include "zantoria/fabric/source_adapter.hpp"
#include "zantoria/tenancy/tenant_context.hpp"

namespace boost::asio {
class io_context;
}

namespace quorvel::zantoria {

using fabric::AdapterState;

// How each request authenticates.
class RestAuth {
 public:
  struct None {};
  struct Bearer {
    std::string token;
  };
  struct ApiKey {
    std::string header;
    std::string key;
  };
  struct Basic {
    std::string user;
    std::string password;
  };

  RestAuth() = default;
  static RestAuth none() { return RestAuth(); }
  static RestAuth bearer(std::string token) { return RestAuth(Bearer{std::move(token)}); }
  static RestAuth api_key(std::string header, std::string key) {
    return RestAuth(ApiKey{std::move(header), std::move(key)});
  }
  static RestAuth basic(std::string user, std::string password) {
    return RestAuth(Basic{std::move(user), std::move(password)});
  }

  // Adds the credentials to `request`. A header the HTTP layer would refuse
  // fails with a text naming the header, never its value.
  Result<void, std::string> apply(net::Request& request) const;

  // "None", "Bearer", "ApiKey" or "Basic": never the secrets.
  std::string_view kind_name() const noexcept;

 private:
  template <class T>
  explicit RestAuth(T detail) : detail_(std::move(detail)) {}
  std::variant<None, Bearer, ApiKey, Basic> detail_;
};

struct RestSourceConfig {
  std::string base_url;
  RestAuth auth;
  // Names the source in tenant-scope errors.
  std::string source_name = "rest-source";
  // The total time of one request; zero is refused at connect.
  std::chrono::milliseconds timeout{std::chrono::seconds(30)};
  bool allow_private_networks = false;
  bool multi_tenant = false;
  std::optional<TenantContext> tenant;
  std::uint64_t max_body_bytes = std::uint64_t{16} << 20;
};

// True for the addresses no outbound request may reach: for IPv4 0/8, 10/8,
// 127/8, 100.64/10, 172.16/12, 192.168/16, 169.254/16, 224/4, 198.18/15
// and 255.255.255.255; for IPv6 ::/96, fe80::/10, fc00::/7 and ff00::/8,
// and IPv4-mapped (::ffff:0:0/96), IPv4-translated (::ffff:0:0:0/96) and
// 64:ff9b::/96 addresses judged by their IPv4 part.
bool is_private_address(const boost::asio::ip::address& address) noexcept;

// The guard's last step for a URL whose host (a name, not a literal
// address) resolved to `resolved`: refused when there is no address or any
// is private, else the pin that holds the request to exactly those
// addresses (v4-mapped ones as their IPv4 address), for the URL's host and
// effective port.
Result<std::vector<net::HostPin>, ZantoriaError> pin_checked_addresses(
    const net::Url& url, const std::vector<boost::asio::ip::address>& resolved);

class RestSourceAdapter final : public fabric::SourceAdapter {
 public:
  // Config "REST source adapter URL cannot be empty" for an empty base URL.
  static Result<std::unique_ptr<RestSourceAdapter>, ZantoriaError> create(boost::asio::io_context& io,
                                                                          RestSourceConfig config);
  ~RestSourceAdapter() override;

  // Checks the base URL and builds the HTTP client. A refused URL leaves
  // the state Connecting; a client that cannot be built leaves Error.
  boost::asio::awaitable<Result<void, ZantoriaError>> connect() override;
  boost::asio::awaitable<void> disconnect() override;
  // HEAD: true for 200-399, false for other statuses and failed requests.
  boost::asio::awaitable<Result<bool, ZantoriaError>> health_check() override;
  // GET of the base URL with `query` appended; the JSON body as a Value. A
  // source that was never connected, or whose connect the address guard
  // refused, connects first. A base URL or query holding a control
  // character is refused unsent.
  boost::asio::awaitable<Result<core::Value, ZantoriaError>> fetch(std::optional<std::string> query) override;
  // HEAD: false only when the held ETag equals the response's.
  boost::asio::awaitable<Result<bool, ZantoriaError>> has_changed() override;
  AdapterState state() const override;
  std::optional<core::Value> held_value() const override { return std::nullopt; }
  std::uint8_t kind() const override { return 0; }

  std::optional<std::string> etag() const;
  void set_etag(std::optional<std::string> etag);
  const RestSourceConfig& config() const noexcept { return config_; }

 private:
  RestSourceAdapter(boost::asio::io_context& io, RestSourceConfig config);
  std::shared_ptr<net::HttpClient> client() const;
  void set_state(AdapterState state);
  // The address guard for one request; on success the pins to send it
  // with (none when there is nothing to pin).
  boost::asio::awaitable<Result<std::vector<net::HostPin>, ZantoriaError>> guard() const;
  net::Request make_request(std::string method, std::string url, std::vector<net::HostPin> pins) const;

  boost::asio::io_context& io_;
  const RestSourceConfig config_;
  mutable std::mutex mutex_;
  AdapterState state_ = AdapterState::Registered;
  std::shared_ptr<net::HttpClient> client_;
  std::optional<std::string> etag_;
};

}  // namespace quorvel::zantoria
