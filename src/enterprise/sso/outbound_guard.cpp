/*
 * Decides from the text of a jwks_uri alone whether the key set may be downloaded from it. The
 * checks go from the raw text to the parsed scheme and then the host, and the first to fail
 * supplies the error through refuse.
 */
#include "enterprise/sso/outbound_guard.hpp"

#include <string>

#include "common/ascii.hpp"
#include "common/redact/url_mask.hpp"
#include "net/address_guard.hpp"
#include "net/url.hpp"

namespace quorvel::enterprise::sso {
namespace {

Result<void, SsoError> refuse(std::string why) {
  return Err(SsoError::configuration("refusing JWKS auto-fetch: " + std::move(why)));
}

}  // namespace

Result<void, SsoError> check_jwks_uri(std::string_view uri) {
  // The search covers the whole text before parsing, so a marker counts in any part of the URI and
  // is reported ahead of a wrong scheme. Markers must be lower case to match.
  const std::string lowered = common::to_lower(uri);
  for (const auto marker : net::kCloudMetadataMarkers) {
    if (lowered.find(marker) != std::string::npos) {
      return refuse("jwks_uri '" + common::redact::mask_url_secrets(uri) +
                    "' targets a known cloud-metadata endpoint (SSRF blocked)");
    }
  }
  auto url = net::parse_url(uri);
  if (!url) return refuse("invalid jwks_uri: " + url.error().message());
  if (url->scheme != "https") return refuse("jwks_uri scheme '" + url->scheme + "' is not allowed (HTTPS required)");
  if (url->host.empty()) return refuse("jwks_uri has no host");
  auto host = net::serialize_url_host(url->host);
  if (!host) return refuse("invalid jwks_uri: " + host.error());
  // A literal address is settled here, refused or accepted; only names reach the hostname test.
  if (const auto address = net::host_address(*host)) {
    if (net::is_blocked_address(*address, false)) {
      return refuse("jwks_uri host '" + *host +
                    "' is a private, loopback, link-local, or cloud-metadata address (SSRF blocked)");
    }
    return {};
  }
  if (net::is_local_hostname(*host)) return refuse("jwks_uri host '" + *host + "' is a loopback hostname (SSRF blocked)");
  return {};
}

}  // namespace quorvel::enterprise::sso
