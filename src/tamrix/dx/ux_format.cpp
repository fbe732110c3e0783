/*
 * Builds display strings from text and counters. Cutting and padding rest on one byte test: in
 * UTF-8 the bytes of a character after its first have the form 10xxxxxx, so a cut can step back to
 * a character's start and a width can count characters instead of bytes. No state is shared, and
 * the functions may be called in any order.
 */
#include "tamrix/dx/ux_format.hpp"

#include <algorithm>

#include "common/white_space.hpp"

namespace quorvel::tamrix::dx {

namespace {

bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// `n`, moved back to the first byte of the character it would split.
std::size_t char_boundary_at_or_before(std::string_view s, std::size_t n) {
  while (n > 0 && n < s.size() && continuation(s[n])) --n;
  return n;
}

std::size_t char_count(std::string_view s) {
  return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), [](char c) { return !continuation(c); }));
}

void append_padded(std::string& out, std::string_view value, std::size_t width) {
  out += value;
  const std::size_t chars = char_count(value);
  // The test also keeps the unsigned width - chars from wrapping round to a huge count.
  if (chars < width) out.append(width - chars, ' ');
}

}  // namespace

std::string format_response(std::string_view response, std::size_t max_length) {
  if (max_length == 0) return "...";
  if (max_length >= response.size()) return std::string(response);
  // max_length is below the size here, so the byte at the cut exists and shows whether a character
  // would be split.
  const std::string_view head = response.substr(0, char_boundary_at_or_before(response, max_length));
  const std::size_t space = head.rfind(' ');
  // "Hello world" at 8 has the head "Hello wo", whose last space is at 5, leaving "Hello". A space
  // at 0 is passed over, since cutting there would leave nothing but the dots.
  const std::string_view cut = space != std::string_view::npos && space > 0 ? head.substr(0, space) : head;
  std::string out;
  out.reserve(cut.size() + 3);
  out.append(cut).append("...");
  return out;
}

std::string format_progress(std::uint32_t current, std::uint32_t total) {
  if (total == 0) return "[                    ] 0% (0/0)";
  double exact = static_cast<double>(current) / static_cast<double>(total) * 100.0;
  exact = std::clamp(exact, 0.0, 100.0);
  const auto percent = static_cast<std::uint32_t>(exact);
  std::string bar;
  // Below 5 percent n would be 0 and n - 1 would wrap, so the empty bar is handled first. From 5
  // to 99, n runs from 1 to 19; 50 gives nine '=', the '>' and ten spaces.
  if (percent <= 4) {
    bar.assign(20, ' ');
  } else if (percent >= 100) {
    bar.assign(20, '=');
  } else {
    const std::uint32_t n = percent / 5;
    bar.assign(n - 1, '=');
    bar += '>';
    bar.append(20 - n, ' ');
  }
  return "[" + bar + "] " + std::to_string(percent) + "% (" + std::to_string(current) + "/" + std::to_string(total) +
         ")";
}

std::string format_agent_card(std::string_view name, std::string_view description, std::string_view model) {
  const std::string border = "+" + std::string(40, '-') + "+";
  std::string out = border;
  out += "\n| Agent: ";
  append_padded(out, name, 32);
  out += "|\n| Model: ";
  append_padded(out, model, 32);
  out += "|\n| ";
  append_padded(out, description, 38);
  out += "|\n";
  out += border;
  return out;
}

std::string summarize_long_text(std::string_view text, std::size_t max_sentences) {
  if (max_sentences == 0) return {};
  std::size_t sentences = 0;
  // Stays at the full length when the text has fewer sentences than asked for.
  std::size_t end = text.size();
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '.' && c != '!' && c != '?') continue;
    const bool last = i + 1 == text.size();
    // Testing last first keeps text[i + 1] in range. The dot in "3.14" ends nothing because a
    // digit follows, and "..." counts once, at its final dot.
    if (last || text[i + 1] == ' ' || text[i + 1] == '\n') {
      if (++sentences == max_sentences) {
        end = i + 1;
        break;
      }
    }
  }
  return std::string(common::trim_white_space(text.substr(0, end)));
}

}  // namespace quorvel::tamrix::dx
