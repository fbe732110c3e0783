// The allow-list HTML sanitizer of InputSanitizationNode: libgumbo parses
// the text as a body fragment (the HTML5 algorithm, so malformed markup is
// read as browsers read it) and our serializer writes back only what the
// policy allows. Elements not allowed are dropped and their content kept,
// except script and style, which go with all their content and can never be
// allowed. Comments, processing instructions and foreign markup's wrappers
// are dropped. Text and attribute values are re-escaped, so nothing that
// reaches the output can open a tag. Links get rel="noopener noreferrer".
//
// The HTML tree builder spends time in proportion to the depth of open
// elements for each new one, so deeply nested input costs quadratic time
// (100,000 nested divs take minutes). Input is refused before parsing when
// an estimate of its nesting passes kMaxHtmlDepth: start tags less the end
// tags of open names, leaving out void elements, self-closed tags and the
// tags a sibling closes implicitly (p, li, td, ...). Ordinary documents stay
// far below it; the tree built from accepted input is at most a few times
// deeper (the left-out tags and the elements the parser adds itself), which
// keeps parsing well under a second.
//
// Pure and reentrant.
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <string_view>

namespace quorvel::nodes::security {

// The default policy's 75 allowed tags.
const std::set<std::string, std::less<>>& default_allowed_tags();

inline constexpr std::size_t kMaxHtmlDepth = 2048;

// Whether the nesting estimate of `html` passes kMaxHtmlDepth.
bool html_too_deep(std::string_view html);

// `html` sanitized under the default policy, with the tag allow-list
// replaced by `allowed_tags` when given (script and style are removed from
// any set).
std::string sanitize_html(std::string_view html, const std::set<std::string, std::less<>>* allowed_tags = nullptr);

}  // namespace quorvel::nodes::security
