/*
 * Checks the text of bind addresses and CORS origins, returning success or an InvalidArgument that
 * says what was wrong. Both validators run the same basic checks first, then split the text with
 * string views and test the pieces in a fixed order, so the first failing check decides the
 * message. Nothing is resolved, normalised or stored; the caller keeps its original text.
 */
#include "common/validation/argument_validation.hpp"

#include <cstdint>
#include <optional>

#include "common/quote.hpp"

namespace quorvel::common::validation {
namespace {

constexpr std::string_view kBind = "bind address";
constexpr std::string_view kOrigin = "origin";

// Messages take the form "origin: host portion is empty".
Err<InvalidArgument> refuse(std::string_view label, std::string_view reason) {
  std::string message(label);
  message += ": ";
  message += reason;
  return Err(InvalidArgument{std::move(message)});
}

// Empty text, zero bytes and over-long input, in that order: the checks
// every validator makes before reading the text's structure.
Result<void, InvalidArgument> check_basics(std::string_view label, std::string_view text) {
  if (text.empty()) return refuse(label, "must not be empty");
  // Comes before the length check, so over-long text with a zero byte is reported for the zero
  // byte.
  QV_TRY(reject_nul_bytes(label, text));
  if (text.size() > kMaxArgumentBytes) {
    return refuse(label, "input exceeds " + std::to_string(kMaxArgumentBytes) +
                             "-char limit (len=" + std::to_string(text.size()) + ")");
  }
  return {};
}

// An unsigned 32-bit decimal with an optional leading "+".
std::optional<std::uint32_t> parse_u32(std::string_view text) noexcept {
  // One sign is dropped: "+80" gives 80, but "++80" fails on the second sign and "+" alone is left
  // empty.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Testing after each digit keeps the 64-bit value from overflowing however long the text is;
    // leading zeros are accepted.
    if (value > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

bool ascii_letter(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// The shape of a URI scheme: a letter, then letters, digits, "+", "-", ".".
bool looks_like_scheme(std::string_view s) noexcept {
  if (s.empty() || !ascii_letter(s.front())) return false;
  for (const char c : s) {
    if (!ascii_letter(c) && !ascii_digit(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

Err<InvalidArgument> refuse_scheme(std::string_view scheme) {
  return refuse(kOrigin, "scheme " + quoted(scheme) + " is not allowed (only http/https)");
}

}  // namespace

Result<void, InvalidArgument> reject_nul_bytes(std::string_view label, std::string_view text) {
  // The view carries its own length, so the search goes past the first zero byte to the end.
  if (text.find('\0') != std::string_view::npos) return refuse(label, "input contains NUL byte (rejected)");
  return {};
}

Result<void, InvalidArgument> validate_bind_address(std::string_view text) {
  QV_TRY(check_basics(kBind, text));

  std::string_view host;
  std::string_view port;
  if (text.front() == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos) return refuse(kBind, "IPv6 literal missing closing ']'");
    // In "[::1]:8080" the bracket closes at index 4, so the host is the three characters from 1
    // and the port starts at 6.
    host = text.substr(1, close - 1);
    // The bounds test must come first, since "[::1]" ends at its bracket.
    if (close + 1 >= text.size() || text[close + 1] != ':') {
      return refuse(kBind, "IPv6 literal missing ':port' suffix");
    }
    port = text.substr(close + 2);
  } else {
    // Splitting at the last colon leaves earlier ones in the host, where the check below finds
    // them.
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return refuse(kBind, "missing ':port' separator");
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    // "::1:8080" could be host "::1" or host "::1:8080" without a port.
    if (host.find(':') != std::string_view::npos) {
      return refuse(kBind, "unbracketed IPv6 literals are ambiguous; use '[ipv6]:port' form");
    }
  }

  // Catches both ":8080" and "[]:8080".
  if (host.empty()) return refuse(kBind, "host portion is empty");
  if (host.size() > kMaxHostBytes) {
    return refuse(kBind, "host exceeds DNS limit of " + std::to_string(kMaxHostBytes) +
                             " chars (len=" + std::to_string(host.size()) + ")");
  }
  if (host.find('%') != std::string_view::npos) return refuse(kBind, "IPv6 zone-ids ('%scope') are not supported");

  // Parsing wider than 16 bits lets 70000 get the message about the maximum; 4294967296 no longer
  // fits and is called not valid. An empty port, as in "host:", also ends there.
  const std::optional<std::uint32_t> number = parse_u32(port);
  if (!number) return refuse(kBind, "port is not a valid u16 integer");
  if (*number == 0) return refuse(kBind, "port 0 is out of range (must be 1..=65535)");
  if (*number > 65535) return refuse(kBind, "port " + std::to_string(*number) + " exceeds u16 max of 65535");
  return {};
}

Result<void, InvalidArgument> validate_cors_origin(std::string_view text) {
  QV_TRY(check_basics(kOrigin, text));
  // The wildcard must be the whole text; "*.example" goes on to the checks below and is refused.
  if (text == "*") return {};

  if (const std::size_t sep = text.find("://"); sep != std::string_view::npos) {
    const std::string_view scheme = text.substr(0, sep);
    // The comparison is case-sensitive, so "HTTP" is refused, as is the empty scheme of "://host".
    if (scheme != "http" && scheme != "https") return refuse_scheme(scheme);
    const std::string_view rest = text.substr(sep + 3);
    const std::string_view authority = rest.substr(0, rest.find('/'));
    if (authority.empty()) return refuse(kOrigin, "host portion is empty");
    const std::string_view host = authority.substr(0, authority.find(':'));
    if (host.size() > kMaxHostBytes) {
      return refuse(kOrigin, "host exceeds DNS limit of " + std::to_string(kMaxHostBytes) + " chars");
    }
    return {};
  }

  // "svc.internal:443" reads as a URI with the scheme "svc.internal".
  const std::size_t colon = text.find(':');
  if (colon != std::string_view::npos && colon > 0 && looks_like_scheme(text.substr(0, colon))) {
    return refuse_scheme(text.substr(0, colon));
  }
  return refuse(kOrigin, "must be 'http://...' or 'https://...' (or '*')");
}

}  // namespace quorvel::common::validation
