// Checks of text arguments that callers hand to the service platform before
// a server ever sees them: a listen address and a cross-origin origin.
//
// Each check accepts or refuses the text as given; nothing is normalised,
// resolved or stored. A refusal's message starts with the argument's label
// ("bind address: ...", "origin: ..."), so the caller can raise it as is.
// Lengths are counted in bytes of the UTF-8 text.
//
// All functions are pure and thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace quorvel::common::validation {

// A refused argument; `message` is the full text shown to the caller.
struct InvalidArgument {
  std::string message;
  friend bool operator==(const InvalidArgument&, const InvalidArgument&) = default;
};

inline constexpr std::size_t kMaxArgumentBytes = 1024;
inline constexpr std::size_t kMaxHostBytes = 253;  // the DNS name limit

// "{label}: input contains NUL byte (rejected)" when `text` holds a zero byte.
Result<void, InvalidArgument> reject_nul_bytes(std::string_view label, std::string_view text);

// Accepts "host:port" and "[host]:port" with a port from 1 to 65535 (decimal,
// an optional leading "+"). Refuses an empty text, a zero byte, more than
// 1024 bytes, an unbracketed IPv6 literal, a missing port, an empty or
// over-long host and IPv6 zone ids ("%eth0"); the host is not otherwise
// examined. Messages begin "bind address: ".
Result<void, InvalidArgument> validate_bind_address(std::string_view text);

// Accepts "*" and "http://..." or "https://..." with a non-empty authority
// whose host is at most 253 bytes; the port and path are not examined.
// Refuses other schemes (case-sensitive) and anything else. Messages begin
// "origin: ".
Result<void, InvalidArgument> validate_cors_origin(std::string_view text);

}  // namespace quorvel::common::validation
