/*
 * Cuts a text at each change between white space and other text in one forward pass.
 */
#include "tamrix/llm/text_runs.hpp"

#include "common/white_space.hpp"

namespace quorvel::tamrix::llm {

std::vector<std::string> split_whitespace_runs(std::string_view text) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  bool in_space = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t space = common::white_space_at(text, i);
    const bool is_space = space != 0;
    // `i > start` stops a text that begins with white space from yielding an empty first piece,
    // since in_space starts out false.
    if (i > start && is_space != in_space) {
      pieces.emplace_back(text.substr(start, i - start));
      start = i;
    }
    in_space = is_space;
    i += is_space ? space : 1;
  }
  if (start < text.size()) pieces.emplace_back(text.substr(start));
  return pieces;
}

}  // namespace quorvel::tamrix::llm
