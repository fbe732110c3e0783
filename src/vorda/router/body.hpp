// The platform's request extractors and the framework's own rejections:
// the optional JSON body and the form-encoded query string, each answering
// its failure with the plain-text rejection a client of the platform sees.
//
// Pure functions over a Request; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/value/value.hpp"
#include "vorda/router/request.hpp"
#include "vorda/router/response.hpp"

namespace quorvel::vorda {

// Either the value or the answer that refuses the request.
template <class T>
using Extracted = std::variant<T, Response>;

// No Content-Type: nothing (the body is not read). Otherwise the content
// type must be application/json or application/<x>+json, else 415
// "Expected request with `Content-Type: application/json`"; a body above
// the request's body_limit is 413 "Failed to buffer the request body:
// length limit exceeded"; text that is not JSON (an empty body included)
// is 400 "Failed to parse the request body as JSON: <reason>".
Extracted<std::optional<core::Value>> read_optional_json_body(const Request& request);

// The checks of a body that must be JSON, for a reader that parses it
// into a record itself: the content type (none at all included: 415) and
// the length, as above; the body's text otherwise.
Extracted<std::string_view> required_json_body_text(const Request& request);

// The framework's 400 for text that is not JSON: "Failed to parse the
// request body as JSON: <reason>".
Response json_syntax_rejection(std::string_view reason);

// The query as form-encoded pairs, in order: split on "&", empty pieces
// skipped, each split at its first "=", "+" a space, percent escapes
// decoded, invalid UTF-8 replaced.
std::vector<std::pair<std::string, std::string>> form_query_pairs(std::string_view query);

// The framework's 400 for a query it could not read into the target type:
// "Failed to deserialize query string: <reason>".
Response query_rejection(std::string_view reason);

// The framework's 422 for JSON that does not fit the target type:
// "Failed to deserialize the JSON body into the target type: <reason>".
Response json_shape_rejection(std::string_view reason);

}  // namespace quorvel::vorda
