/*
 * Cuts a tool's output to a byte limit, notes the cut, and then, if asked, wraps the result in a
 * tool_output element. The cut comes first, so the limit does not count the wrapper.
 */
#include "tamrix/tool/tool_output.hpp"

namespace quorvel::tamrix {

namespace {

// Room left under the limit for the truncation note.
constexpr std::size_t kNoteRoom = 80;

// The attributes are written in double quotes, so a single quote needs no escape.
void append_attribute(std::string& out, std::string_view text) {
  for (const char ch : text) {
    switch (ch) {
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += ch;
    }
  }
}

// UTF-8 bytes after the first of a character have the form 10xxxxxx.
bool continuation_byte(char ch) { return (static_cast<unsigned char>(ch) & 0xC0) == 0x80; }

}  // namespace

std::string ToolOutputConfig::process(std::string_view tool_name, std::string_view tool_call_id,
                                      std::string_view raw_output) const {
  std::string body;
  if (raw_output.size() > max_output_bytes) {
    // A limit of 10000 gives a cut at 9920; below 80 the unsigned subtraction would wrap round, so
    // nothing is kept. A UTF-8 character has at most three continuation bytes, which bounds the
    // steps back: a cut on the third byte of "€" moves back two.
    std::size_t cut = max_output_bytes >= kNoteRoom ? max_output_bytes - kNoteRoom : 0;
    // Back to the first byte of the character the cut falls in.
    for (int back = 0; back < 3 && cut > 0 && continuation_byte(raw_output[cut]); ++back) --cut;
    body.reserve(cut + 64);
    body.append(raw_output.substr(0, cut));
    body += "\n\n[truncated: showing ";
    body += std::to_string(cut);
    body += " of ";
    body += std::to_string(raw_output.size());
    body += " characters]";
  } else {
    body.assign(raw_output);
  }
  if (!wrap_delimiters) return body;
  std::string out;
  out.reserve(body.size() + tool_name.size() + tool_call_id.size() + 48);
  out += "<tool_output source=\"";
  append_attribute(out, tool_name);
  out += "\" tool_call_id=\"";
  append_attribute(out, tool_call_id);
  out += "\">\n";
  out += body;
  out += "\n</tool_output>";
  return out;
}

}  // namespace quorvel::tamrix
