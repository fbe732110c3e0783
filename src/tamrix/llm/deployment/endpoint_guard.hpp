// The endpoint guard: whether a URL may serve as the endpoint of an LLM
// deployment. It refuses a URL that mentions a cloud instance-metadata
// service anywhere in its text, one that does not parse, a scheme other
// than http or https, a URL without a host, and a host that is a private,
// loopback, link-local or otherwise blocked address (net's one classifier,
// net/address_guard.hpp, on the host as a browser serialises it) or a
// "localhost" name.
//
//   ssrf_check_url("ftp://api.example.com/")
//     -> "unsupported URL scheme 'ftp': only http and https are allowed"
//   guard_and_parse_endpoint("http://[fd00::1]/") -> EndpointErrorKind::Private
//   ssrf_guard_endpoint("http://LOCALHOST:11434/v1") -> the URL, host "localhost"
//
// It reads the URL text and the literal address of its host only: it
// resolves no name and opens no connection (the LLM client's connection
// guard judges a name's addresses when it connects). Pure functions, safe
// on any thread; the loopback guard's DEBUG event goes to the process's
// log sinks.
#pragma once

#include <string>
#include <string_view>

#include "common/result.hpp"
#include "net/url.hpp"
#include "tamrix/error/deployment_error.hpp"

namespace quorvel::tamrix::deployment {

inline constexpr std::string_view kEndpointTarget = "quorvel_tamrix::llm::deployment::endpoint";

// The URL check, loopback refused; the first failing step decides:
// "URL points to cloud metadata endpoint" (a metadata pattern anywhere in
// the lower-cased text), "invalid URL: <why>" (a fixed description that
// never repeats the text), "unsupported URL scheme
// '<scheme>': only http and https are allowed", "URL has no host", "URL
// points to private network".
Result<void, std::string> ssrf_check_url(std::string_view url);

// The kind of a guard message, by the first word it holds (any case):
// "scheme" InvalidScheme, "metadata" CloudMetadata, "loopback" or
// "localhost" Loopback, "link-local" LinkLocal, "private" Private,
// "invalid url" InvalidUrl; Private for any other text.
EndpointErrorKind ssrf_error_kind(std::string message);

// ssrf_check_url, then the parsed URL (its host in the serialised form the
// check judged), or the refusal's kind; InvalidUrl for a URL that passes
// and does not parse. The presets' and the environment selection's guard.
Result<net::Url, EndpointErrorKind> guard_and_parse_endpoint(std::string_view url);

// The loopback guard of local model servers: the URL check admitting
// loopback addresses, then the host must be exactly "localhost" (any case),
// "127.0.0.1" or "[::1]"; any other host (another 127/8 address, a mapped
// loopback, "localhost.", a public name) is Loopback, but a NAT64 or
// translated spelling of a loopback address is Private (net's classifier
// blocks those whatever the exemption). Emits the DEBUG event
// "llm.endpoint.loopback_constructed" with `endpoint_host` on success.
Result<net::Url, EndpointErrorKind> ssrf_guard_endpoint(std::string_view url);

// The address classification of a host text: leading "[" and trailing "]"
// stripped, then a dotted-decimal IPv4 or an IPv6 address judged by
// net::is_blocked_address; a name, its percent-escapes decoded, is private
// when it is "localhost" or ends ".localhost" (ASCII case-insensitive). A
// special scheme's host is read before the scheme is judged, so
// "ftp://1.2.3.256/" is an invalid URL. The second form admits loopback
// addresses and never refuses a name.
bool host_is_private(std::string_view host);
bool host_is_private_allowing_loopback(std::string_view host);

}  // namespace quorvel::tamrix::deployment
