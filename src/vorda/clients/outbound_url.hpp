// The outbound URL guard of the platform's HTTP client: before a request
// opens anything, its URL must not name a cloud instance-metadata endpoint,
// a private, loopback, link-local or otherwise reserved address, a local
// host name or a scheme other than http and https, and, when an allow-list
// is configured, must name one of its hosts.
//
//   auto url = check_outbound_url("https://api.example.test/x", std::nullopt);
//   if (!url) ...;        // url.error().kind: Refused or InvalidUrl, with its text
//
// The judgement is the network layer's one classifier (net/address_guard.hpp):
// the host is read as a browser serialises it ("2130706433" is 127.0.0.1,
// "[::ffff:10.0.0.1]" an IPv4-mapped 10.0.0.1). The guard judges the URL
// text only; a host name that passes is judged again by its addresses when
// the client resolves it (http_client.hpp).
//
// Pure; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "net/url.hpp"

namespace quorvel::vorda::clients {

// The refusal of a blocked address, whether the URL names it or the host
// name resolves to nothing else.
inline constexpr std::string_view kPrivateNetworkRefusal = "URL points to private/loopback network";

struct OutboundRefusal {
  enum class Kind : std::uint8_t {
    Refused,     // well formed but not allowed
    InvalidUrl,  // does not parse, or has no host
  };
  Kind kind = Kind::Refused;
  std::string message;
  friend bool operator==(const OutboundRefusal&, const OutboundRefusal&) = default;
};

// Checks `url`, stopping at the first refusal:
//   Refused    "URL points to cloud metadata endpoint" (a marker anywhere
//              in the lower-cased text, query and fragment included)
//   InvalidUrl "malformed URL: <the parser's reason>"
//   Refused    "unsupported URL scheme '<scheme>': only http and https are allowed"
//   InvalidUrl "URL has no host"
//   Refused    "URL points to private/loopback network" (a blocked literal,
//              localhost or a name under .localhost)
//   Refused    "host '<host>' is not in the allowed hosts list" (with
//              `allowed_hosts`: the host must equal an entry, ASCII case
//              aside; an empty list admits no host)
// Succeeds with the URL as judged, its host in the serialised form.
Result<net::Url, OutboundRefusal> check_outbound_url(std::string_view url,
                                                     const std::optional<std::vector<std::string>>& allowed_hosts);

}  // namespace quorvel::vorda::clients
