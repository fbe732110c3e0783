/*
 * Turns a request's body and query into values, or into the plain-text response that refuses them.
 * The optional JSON reader settles the case of no Content-Type itself, then relies on
 * required_json_body_text() for the type and length checks before it parses. Query strings take a
 * separate path, which splits first and decodes each part afterwards.
 */
#include "vorda/router/body.hpp"

#include "common/ascii.hpp"
#include "common/percent_decode.hpp"
#include "common/utf8.hpp"
#include "core/value/json.hpp"

namespace quorvel::vorda {

namespace {

// application/json, or application/<anything>+json, parameters aside.
bool is_json_media_type(std::string_view content_type) {
  // Cuts the parameters off: "application/json; charset=utf-8" leaves "application/json". Without
  // a ";" the whole value is kept.
  std::string_view type = content_type.substr(0, content_type.find(';'));
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
  while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.remove_prefix(1);
  const auto slash = type.find('/');
  if (slash == std::string_view::npos || !common::iequals(type.substr(0, slash), "application")) return false;
  const std::string_view subtype = type.substr(slash + 1);
  if (common::iequals(subtype, "json")) return true;
  // More than five characters are needed so that something stands before the suffix:
  // "problem+json" passes, a bare "+json" does not.
  return subtype.size() > 5 && common::iequals(subtype.substr(subtype.size() - 5), "+json");
}

std::string form_decode(std::string_view text) {
  // Invalid UTF-8 sequences become U+FFFD, as form decoding reads them.
  return common::lossy_utf8(common::percent_decode(text, {.plus_is_space = true}).value_or(std::string(text)));
}

}  // namespace

Extracted<std::optional<core::Value>> read_optional_json_body(const Request& request) {
  if (!request.header("content-type")) return std::optional<core::Value>();
  auto text = required_json_body_text(request);
  if (auto* refused = std::get_if<Response>(&text)) return std::move(*refused);
  auto parsed = core::json::read(std::get<std::string_view>(text));
  if (!parsed) return json_syntax_rejection(parsed.error().to_string());
  // Holds a value, unlike the empty optional above, so a caller can tell a parsed body from an
  // absent one.
  return std::optional<core::Value>(std::move(parsed).value());
}

Extracted<std::string_view> required_json_body_text(const Request& request) {
  const auto content_type = request.header("content-type");
  // The type is tested before the length, so a body that fails both is answered with 415.
  if (!content_type || !is_json_media_type(*content_type)) {
    return Response::text(415, "Expected request with `Content-Type: application/json`");
  }
  if (request.body.size() > request.body_limit) {
    return Response::text(413, "Failed to buffer the request body: length limit exceeded");
  }
  // A view into request.body: the request must stay alive and unchanged while it is read.
  return std::string_view(request.body);
}

Response json_syntax_rejection(std::string_view reason) {
  return Response::text(400, "Failed to parse the request body as JSON: " + std::string(reason));
}

std::vector<std::pair<std::string, std::string>> form_query_pairs(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t at = 0;
  // "a=1&&b=x=y&c" gives (a, 1), (b, x=y) and (c, empty). With a trailing "&", at equals the size,
  // the last piece is empty and the loop ends.
  while (at <= query.size()) {
    const std::size_t amp = query.find('&', at);
    const std::string_view piece = query.substr(at, amp == std::string_view::npos ? std::string_view::npos : amp - at);
    if (!piece.empty()) {
      const std::size_t eq = piece.find('=');
      if (eq == std::string_view::npos) {
        out.emplace_back(form_decode(piece), std::string());
      } else {
        // Decoding after the split keeps an escaped "%26" or "%3D" inside its name or value
        // instead of making it a separator.
        out.emplace_back(form_decode(piece.substr(0, eq)), form_decode(piece.substr(eq + 1)));
      }
    }
    if (amp == std::string_view::npos) break;
    at = amp + 1;
  }
  return out;
}

Response query_rejection(std::string_view reason) {
  return Response::text(400, "Failed to deserialize query string: " + std::string(reason));
}

Response json_shape_rejection(std::string_view reason) {
  return Response::text(422, "Failed to deserialize the JSON body into the target type: " + std::string(reason));
}

}  // namespace quorvel::vorda
