// The outbound checks of the network transports: whether a caller-supplied
// URL may be used at all, and DnsGuard, the resolution that drops private
// and otherwise blocked answers. Both are thin calls of the network layer's
// one address classifier (net/address_guard.hpp); no second table lives
// here.
//
//   auto url = validate_transport_url("https://svc.example/mcp");  // net::Url or McpError::Transport
//   DnsGuard guard;                                                 // the system resolver
//   auto kept = co_await guard.resolve("svc.example", 443);         // the pin of the allowed answers
//
// validate_transport_url parses by the browser rules (an IPv4 host in any
// numeric notation becomes the dotted address it stands for, an IPv6 host
// its compressed form), then refuses, first failure winning: "invalid URL:
// <why>", "unsupported URL scheme '<s>': only http and https are allowed",
// "URL has no host", "URL points to private network" (a blocked address,
// also inside the IPv4-mapped, -translated and NAT64 IPv6 forms, or a
// "localhost" name in any case). The returned URL's host is the judged one,
// so the address checked is the address dialled.
//
// DnsGuard::resolve gives the allowed answers in resolver order with the
// pin that holds a request to exactly them; when none is left (or there was
// none) it refuses with "DNS resolution for '<host>' returned only
// private/blocked IP addresses"; a resolver failure comes back as the
// resolver's own text. Loopback is never allowed here.
//
// Pure apart from the resolver; everything is thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>

#include "common/result.hpp"
#include "mcp/mcp_error.hpp"
#include "net/address_guard.hpp"
#include "net/url.hpp"

namespace quorvel::mcp {

// The private-address rule; `loopback_allowed` lets 127/8 and ::1 pass.
bool is_blocked_ip(const boost::asio::ip::address& address, bool loopback_allowed) noexcept;
// "localhost" or a name ending in ".localhost", ASCII case ignored.
bool is_local_hostname(std::string_view host) noexcept;
// A URL's host text (brackets allowed): an address judged with loopback
// blocked, anything else by the local-name rule.
bool is_blocked_host(std::string_view host) noexcept;

// The URL check; the URL with its host in the form that was judged.
Result<net::Url, McpError> validate_transport_url(std::string_view text);

struct DnsGuardRefusal {
  // True when answers came back and all were blocked (the refusal text);
  // false for the resolver's own failure.
  bool permission_denied = true;
  std::string message;
};

class DnsGuard {
 public:
  // `resolver` answers the look-ups; the system resolver when empty.
  explicit DnsGuard(net::AddressResolver resolver = {}) : resolver_(std::move(resolver)) {}

  boost::asio::awaitable<Result<net::GuardedAddresses, DnsGuardRefusal>> resolve(std::string host,
                                                                                std::uint16_t port) const;

 private:
  net::AddressResolver resolver_;
};

}  // namespace quorvel::mcp
