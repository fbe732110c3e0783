#include "tamrix/llm/deployment/endpoint_guard.hpp"

#include <array>

#include "common/ascii.hpp"
#include "common/log.hpp"
#include "common/percent_decode.hpp"
#include "net/address_guard.hpp"

namespace quorvel::tamrix::deployment {

namespace {

// Searched for in the lower-cased URL text: Google Cloud's metadata host
// prefix, Alibaba Cloud's metadata address, the generic internal metadata
// host, and the opening of an IPv4-mapped literal in 169.254/16 written in
// hexadecimal. Metadata services reached by their link-local address are
// refused by the address rule instead.
constexpr std::array<std::string_view, 4> kMetadataPatterns = {
    "metadata.google.",
    "100.100.100.200",
    "metadata.internal",
    "[::ffff:a9fe",
};
static_assert([] {
  for (const std::string_view p : kMetadataPatterns) {
    if (p[0] != 'm' && p[0] != '1' && p[0] != '[') return false;
  }
  return true;
}());

constexpr std::string_view kMetadataRefusal = "URL points to cloud metadata endpoint";
constexpr std::string_view kPrivateRefusal = "URL points to private network";

// The patterns are lower case; the text is compared without regard to
// ASCII case, without a lower-cased copy.
bool mentions_metadata(std::string_view url) {
  for (std::size_t i = 0; i < url.size(); ++i) {
    const char c = url[i];
    // Only 'm', 'M', '1' and '[' start a pattern.
    if (c != 'm' && c != 'M' && c != '1' && c != '[') continue;
    for (const std::string_view pattern : kMetadataPatterns) {
      if (common::istarts_with(url.substr(i), pattern)) return true;
    }
  }
  return false;
}

std::string_view unbracketed(std::string_view host) noexcept {
  while (host.starts_with('[')) host.remove_prefix(1);
  while (host.ends_with(']')) host.remove_suffix(1);
  return host;
}

bool private_host(std::string_view host, bool loopback_allowed) {
  const std::string_view bare = unbracketed(host);
  if (const auto address = net::host_address(bare)) return net::is_blocked_address(*address, loopback_allowed);
  // A name is judged as a browser reads it: "%6c%6fcalhost" is localhost.
  if (loopback_allowed) return false;
  if (bare.find('%') == std::string_view::npos) return net::is_local_hostname(bare);
  return net::is_local_hostname(*common::percent_decode(bare));
}

// Steps 1 to 5 of the URL check; the parsed URL carries the host in the
// serialised form that was judged, so what passed is what is dialled.
Result<net::Url, std::string> checked_url(std::string_view text, bool loopback_allowed) {
  if (mentions_metadata(text)) return Err(std::string(kMetadataRefusal));
  // The refusal never repeats the text: a URL may carry a key in its query,
  // and words in it would steer ssrf_error_kind.
  auto url = net::parse_url(text);
  if (!url) return Err(std::string("invalid URL: the text is not an absolute URL"));
  // A special scheme's host is part of what parses ("ftp://1.2.3.256" is no URL).
  if (net::is_special_scheme(url->scheme) && !url->host.empty()) {
    auto host = net::serialize_url_host(url->host);
    if (!host) return Err(std::string("invalid URL: the host is neither a name nor an IP address"));
    url->host = std::move(*host);
  }
  if (url->scheme != "http" && url->scheme != "https") {
    return Err("unsupported URL scheme '" + url->scheme + "': only http and https are allowed");
  }
  if (url->host.empty()) return Err(std::string("URL has no host"));
  if (private_host(url->host, loopback_allowed)) return Err(std::string(kPrivateRefusal));
  return std::move(*url);
}

}  // namespace

Result<void, std::string> ssrf_check_url(std::string_view url) {
  auto checked = checked_url(url, false);
  if (!checked) return Err(std::move(checked).error());
  return {};
}

EndpointErrorKind ssrf_error_kind(std::string message) {
  message = common::to_lower(message);
  const auto has = [&](std::string_view word) { return message.find(word) != std::string::npos; };
  if (has("scheme")) return EndpointErrorKind::InvalidScheme;
  if (has("metadata")) return EndpointErrorKind::CloudMetadata;
  if (has("loopback") || has("localhost")) return EndpointErrorKind::Loopback;
  if (has("link-local")) return EndpointErrorKind::LinkLocal;
  if (has("private")) return EndpointErrorKind::Private;
  if (has("invalid url")) return EndpointErrorKind::InvalidUrl;
  return EndpointErrorKind::Private;
}

Result<net::Url, EndpointErrorKind> guard_and_parse_endpoint(std::string_view url) {
  auto checked = checked_url(url, false);
  if (!checked) return Err(ssrf_error_kind(std::move(checked).error()));
  return std::move(*checked);
}

Result<net::Url, EndpointErrorKind> ssrf_guard_endpoint(std::string_view url) {
  auto checked = checked_url(url, true);
  if (!checked) return Err(ssrf_error_kind(std::move(checked).error()));
  const std::string& host = checked->host;
  if (!(common::iequals(host, "localhost") || host == "127.0.0.1" || host == "[::1]" || host == "::1")) {
    return Err(EndpointErrorKind::Loopback);
  }
  if (common::log::enabled(common::log::Level::Debug)) {
    common::log::debug(kEndpointTarget, "llm.endpoint.loopback_constructed", {{"endpoint_host", host}});
  }
  return std::move(*checked);
}

bool host_is_private(std::string_view host) { return private_host(host, false); }

bool host_is_private_allowing_loopback(std::string_view host) { return private_host(host, true); }

}  // namespace quorvel::tamrix::deployment
