// The allow-list HTML sanitizer of InputSanitizationNode: libgumbo parses
// the text as a body fragment (the HTML5 algorithm, so malformed markup is
// read as browsers read it) and our serializer writes back only what the
// policy allows. Elements not allowed are dropped and their content kept,
// except script and style, which go with all their content and can never be
// allowed. Comments, processing instructions and foreign markup's wrappers
// are dropped. Text and attribute values are re-escaped, so nothing that
// reaches the output can open a tag. Links get rel="noopener noreferrer".
//
// Pure and reentrant.
#pragma once

#include <set>
#include <string>
#include <string_view>

namespace quorvel::nodes::security {

// The default policy's 75 allowed tags.
const std::set<std::string, std::less<>>& default_allowed_tags();

// `html` sanitized under the default policy, with the tag allow-list
// replaced by `allowed_tags` when given (script and style are removed from
// any set).
std::string sanitize_html(std::string_view html, const std::set<std::string, std::less<>>* allowed_tags = nullptr);

}  // namespace quorvel::nodes::security
