// The structural text of the framework's values, for this folder's own
// files: Name, Name(a, b) or Name { x: a, y: b }, with texts quoted and
// escaped by common::quoted.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/quote.hpp"

namespace quorvel::zantoria::debug_form {

inline std::string text(std::string_view s) { return common::quoted(s); }

inline std::string optional_text(const std::optional<std::string>& s) {
  return s ? "Some(" + common::quoted(*s) + ")" : std::string("None");
}

// Name(a, b); Name alone when there is nothing inside.
inline std::string tuple(std::string_view name, std::initializer_list<std::string> items) {
  std::string out(name);
  if (items.size() == 0) return out;
  out += '(';
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += ", ";
    first = false;
    out += item;
  }
  out += ')';
  return out;
}

// Name { x: a, y: b }
inline std::string record(std::string_view name,
                          std::initializer_list<std::pair<std::string_view, std::string>> fields) {
  std::string out(name);
  out += " {";
  bool first = true;
  for (const auto& [key, value] : fields) {
    out += first ? " " : ", ";
    first = false;
    out.append(key).append(": ").append(value);
  }
  out += " }";
  return out;
}

}  // namespace quorvel::zantoria::debug_form
