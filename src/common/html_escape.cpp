/*
 * Builds an escaped copy of the text in one pass, appending either a replacement or the byte
 * itself.
 */
#include "common/html_escape.hpp"

namespace quorvel::common {

std::string html_escape(std::string_view text) {
  std::string out;
  // Spare room of one eighth; text dense in markup just makes the string grow.
  out.reserve(text.size() + text.size() / 8);
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#x27;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

}  // namespace quorvel::common
