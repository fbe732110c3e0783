/*
 * Turns a raw request path into the single spelling that route permissions are compared with, or
 * into a fixed refusal text, and builds the 400 answer from that text. The path is decoded once
 * and the checks run on the decoded text, with the raw path kept for counting separators.
 */
#include "vorda/auth/request_path.hpp"

#include <algorithm>

#include "common/ascii.hpp"
#include "common/percent_decode.hpp"
#include "common/utf8.hpp"
#include "core/value/json_writer.hpp"

namespace quorvel::vorda {
namespace {

// A "%" without two hex digits after it is plain text, so "/50%" passes. Texts shorter than three
// bytes never enter the loop.
bool holds_escape(std::string_view text) noexcept {
  for (std::size_t i = 0; i + 2 < text.size(); ++i) {
    if (text[i] == '%' && common::hex_digit(text[i + 1]) >= 0 && common::hex_digit(text[i + 2]) >= 0) return true;
  }
  return false;
}

// Only a whole piece counts: "/a/.." is caught, while "/a..b" and "/..." are not.
bool holds_dot_dot_piece(std::string_view text) noexcept {
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find('/', start);
    const std::string_view piece = text.substr(start, end == std::string_view::npos ? end : end - start);
    if (piece == "..") return true;
    if (end == std::string_view::npos) return false;
    start = end + 1;
  }
}

}  // namespace

bool has_control_character(std::string_view text) noexcept {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x20 || b == 0x7F) return true;
    // Past the end this gives 0, so a sequence cut short at the end of the text matches none of
    // the ranges below.
    const auto next = [&](std::size_t k) { return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0; };
    // U+0080-U+009F are C2 80..C2 9F; U+2028 and U+2029 are E2 80 A8/A9.
    if (b == 0xC2 && next(1) >= 0x80 && next(1) <= 0x9F) return true;
    if (b == 0xE2 && next(1) == 0x80 && (next(2) == 0xA8 || next(2) == 0xA9)) return true;
  }
  return false;
}

CanonicalPath canonicalize_request_path(std::string_view raw) {
  std::string decoded = *common::percent_decode(raw);
  // Bytes that are not text keep the raw spelling, whose escape the next
  // rule then refuses.
  if (!common::is_valid_utf8(decoded)) decoded.assign(raw);
  // "/%2541" decodes once to "/%41", which a second decode would turn into "/A"; it is refused
  // here.
  if (holds_escape(decoded)) return kStillEncoded;
  if (has_control_character(decoded)) return kControlCharacter;
  // Decoding only ever adds separators, so this catches exactly %2F / %2f.
  if (std::count(decoded.begin(), decoded.end(), '/') != std::count(raw.begin(), raw.end(), '/')) {
    return kSegmentCount;
  }
  // Running on the decoded text also catches "/a/%2e%2e/b", which has no literal ".." in its raw
  // form.
  if (holds_dot_dot_piece(decoded)) return kDotDotSegment;
  if (decoded.find("//") != std::string::npos) return kDoubledSeparator;
  return decoded;
}

Response malformed_request_response(std::string_view reason) {
  std::string body = R"({"code":"MALFORMED_REQUEST","error":"malformed_request","reason":)";
  core::json::write_string(body, reason);
  body.push_back('}');
  return Response::json(400, std::move(body));
}

}  // namespace quorvel::vorda
