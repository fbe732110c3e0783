// The one decoded form of a request path that authorization compares, and
// the 400 answer for a path that has none.
//
// Route permissions compare a request's path with paths written in
// configuration; a check that compared another spelling than the router
// dispatches on could be walked around (an encoded slash, a ".." piece, a
// doubled separator, a path still encoded after one decode). So both sides
// go through canonicalize_request_path with the same rules: a configured
// route matches a request exactly when both give the same text.
//
//   canonicalize_request_path("/api/%75sers")  -> "/api/users"
//   canonicalize_request_path("/files/a%2Fb")  -> "request path decodes to a different number of segments"
//
// Pure functions; thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "vorda/router/response.hpp"

namespace quorvel::vorda {

// The fixed refusal texts, in the order the checks run.
inline constexpr std::string_view kStillEncoded = "request path is still percent-encoded after one decode";
inline constexpr std::string_view kControlCharacter = "request path contains a control character";
inline constexpr std::string_view kSegmentCount = "request path decodes to a different number of segments";
inline constexpr std::string_view kDotDotSegment = "request path contains a '..' segment";
inline constexpr std::string_view kDoubledSeparator = "request path contains a doubled separator";

// Either the canonical path or the reason (one of the five texts above).
using CanonicalPath = std::variant<std::string, std::string_view>;

// Decodes `raw` (the path without its query) once, "%XY" with two hex
// digits of either case becoming that byte, "+" untouched; decoded bytes
// that are not UTF-8 are replaced by `raw` itself. Then refuses, first
// failing rule wins: a "%" followed by two hex digits left in the text; a
// character in U+0000-U+001F, U+007F-U+009F, U+2028 or U+2029; a different
// count of "/"-separated pieces than `raw` has (an encoded slash); a piece
// that is exactly ".."; "//" anywhere. Nothing is normalised: "/a" and
// "/a/" stay apart, "." pieces stay. The empty text is accepted as itself.
// Only allocation: the decoded copy.
CanonicalPath canonicalize_request_path(std::string_view raw);

// True when `text` holds a character in U+0000-U+001F, U+007F-U+009F,
// U+2028 or U+2029 (read byte-wise from its UTF-8 form).
bool has_control_character(std::string_view text) noexcept;

// 400, content-type "application/json", body
// {"code":"MALFORMED_REQUEST","error":"malformed_request","reason":<reason>}.
Response malformed_request_response(std::string_view reason);

}  // namespace quorvel::vorda
