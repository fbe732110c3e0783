// The check of a discovery document's jwks_uri before the key set is
// downloaded from it: a hostile or compromised document must not point the
// download at an internal service, a loopback port or a cloud
// instance-metadata endpoint.
//
// The URL text is checked here (net::kCloudMetadataMarkers, scheme, literal
// addresses, local names); a host name that passes is checked again when it
// is resolved (net/address_guard.hpp), and the download dials only the
// addresses that passed (key_set_fetch.hpp).
//
// Pure; safe from any thread.
#pragma once

#include <string_view>

#include "common/result.hpp"
#include "enterprise/sso/sso_error.hpp"

namespace quorvel::enterprise::sso {

// Succeeds or fails with Configuration, first refusal only, no I/O:
//   "refusing JWKS auto-fetch: jwks_uri '<uri>' targets a known
//    cloud-metadata endpoint (SSRF blocked)"
//   "refusing JWKS auto-fetch: invalid jwks_uri: <reason>"
//   "refusing JWKS auto-fetch: jwks_uri scheme '<scheme>' is not allowed
//    (HTTPS required)"
//   "refusing JWKS auto-fetch: jwks_uri has no host"
//   "refusing JWKS auto-fetch: jwks_uri host '<host>' is a private,
//    loopback, link-local, or cloud-metadata address (SSRF blocked)"
//   "refusing JWKS auto-fetch: jwks_uri host '<host>' is a loopback
//    hostname (SSRF blocked)"
// The host is judged as a browser serialises it (net::serialize_url_host:
// "2130706433" is 127.0.0.1) and named so in the message; the URI is shown
// with its secrets masked.
Result<void, SsoError> check_jwks_uri(std::string_view uri);

}  // namespace quorvel::enterprise::sso
