/*
 * Decides whether a caller's URL or host may be contacted, leaving the address table, the parsing
 * and the look-up to the net layer. validate_transport_url judges only the text of the URL, so a
 * name that merely resolves to a private address passes it. DnsGuard::resolve judges the answers
 * once the name is looked up. A named host therefore needs both checks, and neither lets loopback
 * through.
 */
#include "mcp/transport/url_guard.hpp"

#include <utility>

namespace quorvel::mcp {

bool is_blocked_ip(const boost::asio::ip::address& address, bool loopback_allowed) noexcept {
  return net::is_blocked_address(address, loopback_allowed);
}

bool is_local_hostname(std::string_view host) noexcept { return net::is_local_hostname(host); }

bool is_blocked_host(std::string_view host) noexcept {
  if (const auto address = net::host_address(host)) return net::is_blocked_address(*address, false);
  return net::is_local_hostname(host);
}

Result<net::Url, McpError> validate_transport_url(std::string_view text) {
  auto url = net::parse_url(text);
  if (!url) return Err(McpError::transport("invalid URL: " + url.error().message()));
  if (url->scheme != "http" && url->scheme != "https") {
    return Err(McpError::transport("unsupported URL scheme '" + url->scheme + "': only http and https are allowed"));
  }
  if (url->host.empty()) return Err(McpError::transport("URL has no host"));
  // Judged, and later dialled, in the form a browser gives it: "0x7f.1"
  // is 127.0.0.1 to the resolver too.
  auto host = net::serialize_url_host(url->host);
  if (!host) return Err(McpError::transport("invalid URL: " + host.error()));
  url->host = std::move(host).value();
  // A name is judged with its escapes decoded too, as a browser reads
  // "%6c%6fcalhost".
  if (is_blocked_host(url->host) || is_local_hostname(net::percent_decode(url->host))) {
    return Err(McpError::transport("URL points to private network"));
  }
  return std::move(url).value();
}

// The coroutine frame owns host, which the refusal text still reads after the co_await. The guard
// itself has to outlive the awaitable, since resolver_ is read through it.
boost::asio::awaitable<Result<net::GuardedAddresses, DnsGuardRefusal>> DnsGuard::resolve(std::string host,
                                                                                        std::uint16_t port) const {
  auto kept = co_await net::resolve_guarded(resolver_, host, port, false);
  if (kept) co_return std::move(kept).value();
  // Only the resolver's own failure is told apart here; any other reason is reported as a refusal.
  if (kept.error().reason == net::GuardedResolveFailure::Reason::ResolveFailed) {
    co_return Err(DnsGuardRefusal{false, std::move(kept.error().message)});
  }
  co_return Err(DnsGuardRefusal{true, "DNS resolution for '" + host + "' returned only private/blocked IP addresses"});
}

}  // namespace quorvel::mcp
