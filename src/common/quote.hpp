// Text quoted for messages, the way error texts show a string or a list of
// names: in double quotes, with `"` and `\` backslash-escaped, \n \r \t \0
// written as such, and any other control character as \u{XX} (lowercase hex,
// no leading zero). Other bytes, UTF-8 included, are copied as they are.
//
// All functions are pure and thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace quorvel::common {

// Appends `text` quoted.
void append_quoted(std::string& out, std::string_view text);
// `text` quoted.
std::string quoted(std::string_view text);

// Appends ["a", "b"]: each item quoted, separated by ", ".
template <class Range>
void append_quoted_list(std::string& out, const Range& items) {
  out += '[';
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += ", ";
    first = false;
    append_quoted(out, item);
  }
  out += ']';
}

// The items one after another with `separator` between them, unquoted.
template <class Range>
std::string join(const Range& items, std::string_view separator) {
  std::string out;
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += separator;
    first = false;
    out += item;
  }
  return out;
}

}  // namespace quorvel::common
