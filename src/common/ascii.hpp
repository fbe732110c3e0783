// ASCII-only character helpers for protocol text: header names, URL schemes,
// hex digits, keywords. They never look at a locale and treat every byte past
// 0x7F as an ordinary non-letter, so UTF-8 passes through unchanged. For
// Unicode white space use white_space.hpp instead.
//
// All functions are pure and thread-safe; views point into the argument.
#pragma once

#include <string>
#include <string_view>

namespace quorvel::common {

constexpr char to_lower(char c) noexcept {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr char to_upper(char c) noexcept {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

inline std::string to_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = to_lower(c);
  return out;
}

inline std::string to_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = to_upper(c);
  return out;
}

// Equal ignoring ASCII case.
constexpr bool iequals(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (to_lower(a[i]) != to_lower(b[i])) return false;
  }
  return true;
}

// `prefix` starts `s`, ignoring ASCII case.
constexpr bool istarts_with(std::string_view s, std::string_view prefix) noexcept {
  return s.size() >= prefix.size() && iequals(s.substr(0, prefix.size()), prefix);
}

// The value of a hex digit in either case, or -1 for any other byte.
constexpr int hex_digit(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The bytes C's isspace accepts in the "C" locale.
inline constexpr std::string_view kCWhiteSpace = " \t\n\v\f\r";

// `s` without leading and trailing bytes from `set` (by default ASCII blank,
// tab, CR and LF: the optional white space of HTTP and of most text headers).
constexpr std::string_view trim(std::string_view s, std::string_view set = " \t\r\n") noexcept {
  const auto first = s.find_first_not_of(set);
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(set);
  return s.substr(first, last - first + 1);
}

}  // namespace quorvel::common
