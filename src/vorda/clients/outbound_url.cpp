/*
 * Judges a URL's text through a fixed sequence of checks: metadata markers in the raw text, then
 * the scheme and host of the parsed URL, and last the allow-list. The first failing check decides
 * the refusal, so an allow-list entry cannot admit a blocked address.
 */
#include "vorda/clients/outbound_url.hpp"

#include <utility>

#include "common/ascii.hpp"
#include "net/address_guard.hpp"

namespace quorvel::vorda::clients {
namespace {

Result<net::Url, OutboundRefusal> refuse(OutboundRefusal::Kind kind, std::string message) {
  return Err(OutboundRefusal{kind, std::move(message)});
}

constexpr auto kRefused = OutboundRefusal::Kind::Refused;
constexpr auto kInvalid = OutboundRefusal::Kind::InvalidUrl;

}  // namespace

Result<net::Url, OutboundRefusal> check_outbound_url(std::string_view text,
                                                     const std::optional<std::vector<std::string>>& allowed_hosts) {
  // No character outside ASCII lower-cases into a letter the markers hold,
  // so ASCII lower-casing finds what full Unicode lower-casing would.
  const std::string lowered = common::to_lower(text);
  // Runs before parsing, so text that holds a marker is Refused even when it would not parse.
  for (const auto marker : net::kCloudMetadataMarkers) {
    if (lowered.find(marker) != std::string::npos) return refuse(kRefused, "URL points to cloud metadata endpoint");
  }
  auto url = net::parse_url(text);
  if (!url) return refuse(kInvalid, "malformed URL: " + url.error().message());
  if (url->scheme != "http" && url->scheme != "https") {
    return refuse(kRefused, "unsupported URL scheme '" + url->scheme + "': only http and https are allowed");
  }
  if (url->host.empty()) return refuse(kInvalid, "URL has no host");
  auto host = net::serialize_url_host(url->host);
  if (!host) return refuse(kInvalid, "malformed URL: " + host.error());
  // Stored before the host checks, so the address test, the allow-list and the caller all see one
  // spelling.
  url->host = std::move(*host);
  if (const auto address = net::host_address(url->host)) {
    if (net::is_blocked_address(*address, false)) return refuse(kRefused, std::string(kPrivateNetworkRefusal));
  } else if (net::is_local_hostname(url->host)) {
    return refuse(kRefused, std::string(kPrivateNetworkRefusal));
  }
  // An absent list admits the host here; an empty one skips the loop and reaches the final
  // refusal.
  if (!allowed_hosts) return std::move(*url);
  for (const auto& entry : *allowed_hosts) {
    if (common::iequals(entry, url->host)) return std::move(*url);
  }
  return refuse(kRefused, "host '" + url->host + "' is not in the allowed hosts list");
}

}  // namespace quorvel::vorda::clients
