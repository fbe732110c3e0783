// URL helpers of the network layer: WHATWG-style parsing and serialising of
// absolute URLs (over Boost.URL), and the percent-encodings a caller needs to
// put a value into a path segment, a query value or a form body.
//
// Pure functions; safe to call from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "net/net_error.hpp"

namespace quorvel::net {

// An absolute URL, normalised as a browser would: lower-case scheme, the
// host of http(s)/ws(s)/ftp lower-cased, their default port dropped, "/" for
// their empty path, "." and ".." segments removed. The parts are kept in
// their percent-encoded form.
struct Url {
  std::string scheme;
  std::string user;
  std::string password;
  std::string host;  // an IPv6 address keeps its brackets
  std::optional<std::uint16_t> port;
  std::string path;
  std::optional<std::string> query;     // without the '?'
  std::optional<std::string> fragment;  // without the '#'

  bool has_credentials() const { return !user.empty() || !password.empty(); }
  // The port a connection goes to: the explicit one or the scheme's default
  // (0 for a scheme without one).
  std::uint16_t effective_port() const;
  // "scheme://host:port" with the effective port always written, so two URLs
  // of one origin give the same text.
  std::string origin() const;
  // The whole URL as text.
  std::string serialize() const;
  // The URL without user information and fragment: what goes on the wire.
  std::string request_target_url() const;
};

// Parses an absolute URL. Leading and trailing control characters and
// spaces are trimmed and tabs and line breaks inside dropped; characters a
// URL cannot hold (space, '"', '<', '>', non-ASCII bytes, ...) are
// percent-encoded. Fails with InvalidUrl for a relative reference, a missing
// host of a special scheme, a bad port or any other malformed text.
Result<Url, NetError> parse_url(std::string_view text);

// Resolves `reference` (absolute or relative, e.g. a Location header)
// against `base`.
Result<Url, NetError> resolve_url(const Url& base, std::string_view reference);

// True for the schemes with a default port and "file" (WHATWG "special").
bool is_special_scheme(std::string_view scheme);

// Percent-encodes `value` for one path segment: everything except the
// unreserved characters (ALPHA DIGIT - . _ ~) and the sub-delimiters that
// keep their meaning inside a segment ("!$&'()*+,;=:@") is escaped, so '/',
// '?', '#' and '%' can never change the URL's structure.
std::string encode_path_segment(std::string_view value);

// Percent-encodes `value` for a query value: like a path segment, but '&',
// '=', '+' and ';' are escaped too, since servers split on them.
std::string encode_query_value(std::string_view value);

// application/x-www-form-urlencoded: "name=value" pairs joined by '&', a
// space as '+', and every byte except ALPHA DIGIT '*' '-' '.' '_' escaped
// ("a b" -> "a+b", "x&y=z" -> "x%26y%3Dz").
std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& fields);
std::string form_urlencode_component(std::string_view value);

// Decodes "%XX" escapes; a '%' not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view value);

}  // namespace quorvel::net
