// split_whitespace_runs: a text cut into its maximal runs of white space
// and of everything else, both kept, in order, so the pieces joined give
// the text back exactly. White space is Unicode White_Space
// (common/white_space.hpp); bytes that are not valid UTF-8 count as text.
//
//   "Hello  big world" -> "Hello", "  ", "big", " ", "world"
//
// Pure and thread-safe; the pieces are copies.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvel::tamrix::llm {

std::vector<std::string> split_whitespace_runs(std::string_view text);

}  // namespace quorvel::tamrix::llm
