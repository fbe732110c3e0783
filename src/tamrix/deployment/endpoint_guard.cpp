/*
 * Refuses a base URL whose host is a metadata service or private. The text is parsed, then its
 * scheme and host are checked, and the serialized host is judged by name in both its plain and
 * percent-decoded spelling. The metadata test runs before the private one, so such hosts get their
 * own message.
 */
#include "tamrix/deployment/endpoint_guard.hpp"

#include <array>

#include "common/ascii.hpp"
#include "net/address_guard.hpp"
#include "net/url.hpp"

namespace quorvel::tamrix::deployment {

namespace {

// Metadata services reached by name; those reached by address
// (169.254.169.254, fd00:ec2::254, 100.100.100.200) are blocked ranges.
constexpr std::array<std::string_view, 3> kMetadataHosts = {"metadata.google.internal", "metadata.goog", "metadata"};

bool is_metadata_host(std::string_view host) {
  // A fully qualified name may end in a dot: "metadata.goog." must match "metadata.goog".
  if (host.ends_with('.')) host.remove_suffix(1);
  for (const std::string_view name : kMetadataHosts) {
    if (common::iequals(host, name)) return true;
  }
  // Gives these two addresses the metadata message instead of the private network one, as the
  // caller asks here first.
  if (const auto address = net::host_address(host)) {
    return address->to_string() == "169.254.169.254" || address->to_string() == "fd00:ec2::254";
  }
  return false;
}

}  // namespace

Result<void, std::string> ssrf_check_url(std::string_view text) {
  auto url = net::parse_url(text);
  if (!url) return Err("invalid URL: " + url.error().message());
  if (url->scheme != "http" && url->scheme != "https") {
    return Err("unsupported URL scheme '" + url->scheme + "': only http and https are allowed");
  }
  if (url->host.empty()) return Err(std::string("URL has no host"));
  auto host = net::serialize_url_host(url->host);
  if (!host) return Err("invalid URL: " + host.error());
  const std::string decoded = net::percent_decode(*host);
  if (is_metadata_host(*host) || is_metadata_host(decoded)) return Err(std::string("URL points to cloud metadata service"));
  // A host that reads as an address is judged by range; the local name test is for the rest, in
  // both spellings.
  if (const auto address = net::host_address(*host)) {
    if (net::is_blocked_address(*address, false)) return Err(std::string("URL points to private network"));
  } else if (net::is_local_hostname(*host) || net::is_local_hostname(decoded)) {
    return Err(std::string("URL points to private network"));
  }
  return {};
}

}  // namespace quorvel::tamrix::deployment
