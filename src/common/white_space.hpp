// Unicode White_Space in UTF-8 text: the characters of that property (ASCII
// \t \n \v \f \r and space, U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000). Bytes that are not valid UTF-8 count as
// text, never as white space.
//
// All functions are pure and thread-safe; views point into the argument.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace quorvel::common {

// Byte length of the white-space character at s[i] (i < s.size()), or 0.
std::size_t white_space_at(std::string_view s, std::size_t i) noexcept;

// `s` without leading and trailing white space.
std::string_view trim_white_space(std::string_view s) noexcept;

// The non-empty pieces of `s` between runs of white space.
std::vector<std::string_view> split_white_space(std::string_view s);

}  // namespace quorvel::common
