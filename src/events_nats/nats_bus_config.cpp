#include "events_nats/nats_bus_config.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "common/ascii.hpp"
#include "common/white_space.hpp"

namespace quorvel::events_nats {
namespace {

using core::EventBusError;

constexpr std::array<std::string_view, 4> kSchemes = {"nats", "tls", "ws", "wss"};
constexpr std::string_view kDefaultPort = "4222";

Err<EventBusError> segment_error(std::size_t index, std::string_view what) {
  return Err(EventBusError::backend_unavailable("NATS connection string segment " + std::to_string(index) + " " +
                                                std::string(what)));
}

// The port as written after the host. Boost.URL accepts any port text and
// reads non-digits as no port at all, so the authority is looked at directly.
// nullopt: not a valid port; "": none written.
std::optional<std::string> written_port(const boost::urls::url_view& u) {
  std::string_view authority = u.encoded_authority();
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  authority.remove_prefix(std::min(authority.size(), std::string_view(u.encoded_host()).size()));
  if (authority.empty()) return std::string();
  if (authority.front() != ':') return std::nullopt;
  authority.remove_prefix(1);
  if (authority.empty()) return std::string();
  std::uint32_t value = 0;
  for (char c : authority) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return std::nullopt;
  }
  return std::to_string(value);
}

bool holds_nul(std::string_view encoded, std::string_view decoded) {
  return encoded.find('\0') != std::string_view::npos || encoded.find("%00") != std::string_view::npos ||
         decoded.find('\0') != std::string_view::npos;
}

}  // namespace

Result<ParsedNatsUrl, EventBusError> parse_nats_url(const NatsBusConfig& config) {
  if (config.url.empty()) return Err(EventBusError::backend_unavailable("NATS connection string is empty"));
  ParsedNatsUrl out;
  bool wants_tls = false;
  std::size_t index = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = config.url.find(',', start);
    const std::string_view raw = std::string_view(config.url).substr(
        start, comma == std::string::npos ? std::string::npos : comma - start);
    const std::string_view segment = common::trim_white_space(raw);

    // The URL parser's own text for an empty input is a bare "mismatch".
    if (segment.empty()) return segment_error(index, "is not a valid URL: relative URL without a base");
    auto parsed = boost::urls::parse_uri(segment);
    if (!parsed) return segment_error(index, "is not a valid URL: " + parsed.error().message());
    const boost::urls::url_view& u = *parsed;
    const std::string scheme = common::to_lower(u.scheme());
    if (!u.has_authority() || u.encoded_host().empty()) {
      return segment_error(index, "has scheme " + scheme + " but no host");
    }
    if (std::find(kSchemes.begin(), kSchemes.end(), scheme) == kSchemes.end()) {
      return segment_error(index, "has unsupported scheme " + scheme + "; expected one of: nats, tls, ws, wss");
    }
    std::optional<std::string> port = written_port(u);
    // Boost.URL ends the authority at the first non-digit of a port and takes
    // the rest for a path ("a:12x" gives port 12, path "x"); an authority's
    // path starts with "/", so such a segment has no valid port.
    const std::string_view path = u.encoded_path();
    if (!path.empty() && path.front() != '/') port.reset();
    if (!port) return segment_error(index, "is not a valid URL: invalid port number");
    if ((scheme == "ws" && *port == "80") || (scheme == "wss" && *port == "443")) port->clear();
    if (scheme == "tls" || scheme == "wss") wants_tls = true;

    if (index == 0 && u.has_userinfo()) {
      const std::string user = u.user();
      if (holds_nul(u.encoded_user(), user)) {
        return Err(EventBusError::backend_unavailable(
            "NATS user name contains a NUL byte (literal or %00) after percent-decoding; rejected to prevent "
            "credential truncation"));
      }
      if (!user.empty()) out.user = user;
      if (u.has_password()) {
        std::string password = u.password();
        if (holds_nul(u.encoded_password(), password)) {
          return Err(EventBusError::backend_unavailable(
              "NATS password contains a NUL byte (literal or %00) after percent-decoding; rejected to prevent "
              "credential truncation"));
        }
        out.password = std::move(password);
      }
    }

    std::string host(u.encoded_host());
    // ws and wss are special schemes, whose host names are case-insensitive.
    if (scheme == "ws" || scheme == "wss") host = common::to_lower(host);
    out.servers.push_back(host + ":" + (port->empty() ? std::string(kDefaultPort) : *port));

    if (comma == std::string::npos) break;
    start = comma + 1;
    ++index;
  }
  out.tls_required = wants_tls || config.require_tls;
  return out;
}

}  // namespace quorvel::events_nats
