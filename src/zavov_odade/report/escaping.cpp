/*
 * Copies the text once, adding backslashes for Markdown as it goes, and leaves HTML escaping
 * wholly to the shared helper in common.
 */
#include "zavov_odade/report/escaping.hpp"

#include "common/html_escape.hpp"

namespace quorvel::zavov_odade {

std::string escape_markdown(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (const char c : text) {
    if (c == '#' || c == '`' || c == '|') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

std::string escape_html(std::string_view text) { return common::html_escape(text); }

}  // namespace quorvel::zavov_odade
