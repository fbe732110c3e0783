// The syntax checks of CodeValidationNode. Problems are results, never
// failures: each check gives its error and warning records (line, column,
// message; see code_validation_error_json). Pure functions, safe from any
// thread; none recurses on the input's nesting.
#pragma once

#include <string_view>

#include "core/value/value.hpp"

namespace quorvel::nodes::code {

struct SyntaxCheck {
  core::Array errors;
  core::Array warnings;
};

// Brackets and quotes only: mismatched, unexpected and unclosed brackets and
// an unclosed string, in the order found, all at column 1.
core::Array check_brackets(std::string_view text);
// check_brackets, then at most one "Mixed tabs and spaces in indentation"
// warning.
SyntaxCheck check_python_source(std::string_view text);
// One error (the reader's text, at the line of its position) when the text
// is no TOML document.
SyntaxCheck check_toml_source(std::string_view text);
// One error at the reader's line and column when the text is not exactly
// one JSON value (nesting beyond the codec's 127 levels included).
SyntaxCheck check_json_source(std::string_view text);
// One error at line 1, column 1 when the text is not exactly one YAML
// document, or nests collections deeper than kMaxYamlDepth.
SyntaxCheck check_yaml_source(std::string_view text);

inline constexpr int kMaxYamlDepth = 127;

}  // namespace quorvel::nodes::code
