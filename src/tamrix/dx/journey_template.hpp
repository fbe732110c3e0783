// The two text operations behind a user journey: scanning a step's answer
// for "key: value" lines, and filling the next step's prompt template from
// the fields gathered so far ({step.field} placeholders).
//
//   parse_response_fields("name: Ada\r\ntime: 12:30\n")   // name=Ada, time=12:30
//   fill_template("Hello {greeting.user_name}", {{"greeting.user_name", "Ada"}})   // "Hello Ada"
//   fill_template("Hello {missing}", {})                                           // unchanged
//
// Pure, never fail, thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

namespace quorvel::tamrix::dx {

// Field map; its iteration order is not defined.
using JourneyFields = std::unordered_map<std::string, std::string>;

// One entry per line (split at line feeds, a carriage return before one
// dropped) that, trimmed of Unicode white space, holds a colon with a
// non-empty trimmed key before its first colon and a non-empty trimmed
// value after it; a later line with the same key wins.
JourneyFields parse_response_fields(std::string_view response);

// The template with every "{key}" of each map entry replaced by its value,
// entry by entry in the map's order (plain substring replacement, left to
// right); unknown placeholders stay.
std::string fill_template(std::string_view text, const JourneyFields& values);

}  // namespace quorvel::tamrix::dx
