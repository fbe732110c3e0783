// InputSanitizationNode: cleans one untrusted text for HTML (the allow-list
// sanitizer of html_sanitizer.hpp), an SQL literal (escapes, doubled single
// quotes, semicolons dropped, injection patterns reported), a file name
// (traversal, separators, NUL and illegal characters removed, then trimmed)
// or a URL component (dangerous schemes blocked, everything but ASCII
// letters and digits percent-encoded). `allow_tags` naming script or style
// does not allow them: those two are always removed with their content.
#include <algorithm>
#include <string>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "nodes/security/html_sanitizer.hpp"
#include "nodes/security/output_encoding.hpp"
#include "nodes/security/security_frame.hpp"
#include "nodes/security/security_nodes.hpp"
#include "nodes/support/text_support.hpp"

namespace quorvel::nodes::security {

namespace input_sanitization_detail {

using core::NodeError;
using core::ParamType;
using core::Value;
using core::ValueMap;
using K = ParamType::Kind;

// Lower-case because both sides of the comparison are lower-cased first. These patterns only name
// what disappeared in the notes; what is removed is decided by sanitize_html, so adding one here
// changes the report and not the output.
constexpr std::string_view kHtmlDangerous[] = {"<script",  "javascript:", "onerror=",     "onload=",
                                               "onclick=", "onmouseover=", "<iframe",     "<object",
                                               "<embed",   "vbscript:",   "<svg/onload", "<img/src/onerror",
                                               "data:text/html"};
// Lower-case substrings looked up in the lower-cased input. They may overlap, and each hit is
// reported on its own: "x or 1=1" yields one note for "1=1" and one for "or 1=1".
constexpr std::string_view kSqlKeywords[] = {"union select", "drop table", "insert into", "delete from", "update set",
                                             "1=1",          "or 1=1",     "' or '",      "-- ",         "/*"};

using Notes = std::vector<std::string>;

// The SQL pass calls this once per affected character, so without the search an input with ten
// percent signs would give ten equal notes. Notes keep the order of their first occurrence.
void note_once(Notes& notes, std::string note) {
  if (std::find(notes.begin(), notes.end(), note) == notes.end()) notes.push_back(std::move(note));
}

// An empty `allow_tags` selects the one-argument call of sanitize_html, a non-empty one replaces
// the tag set. A list naming only script becomes an empty set after the erasures and is still
// passed as such, so it does not fall back to the one-argument call. `notes` must arrive empty,
// since the last fallback tests that.
std::string html_mode(std::string_view input, const std::vector<std::string>& allow_tags, Notes& notes) {
  std::string result;
  if (allow_tags.empty()) {
    result = sanitize_html(input);
  } else {
    std::set<std::string, std::less<>> tags(allow_tags.begin(), allow_tags.end());
    tags.erase("script");
    tags.erase("style");
    result = sanitize_html(input, &tags);
  }
  // Unchanged text leaves before the scan, so an untouched input never carries a note.
  if (result == input) return result;
  const std::string in_lower = unicode_lower(input);
  const std::string out_lower = unicode_lower(result);
  for (const std::string_view p : kHtmlDangerous) {
    // A pattern counts as removed only when it was in the input and occurs nowhere in the output.
    // If one of two occurrences survives, it is not reported.
    if (in_lower.find(p) != std::string::npos && out_lower.find(p) == std::string::npos) {
      notes.push_back("removed dangerous pattern: " + std::string(p));
    }
  }
  // Reached only when the text changed, so every change has at least one note even if it touched
  // none of the listed patterns.
  if (notes.empty()) notes.emplace_back("HTML tags stripped or modified");
  return result;
}

// Works byte by byte, which cannot split a UTF-8 character: bytes of multi-byte characters are
// 0x80 or above and match none of the ASCII cases. For example, it's 5%; becomes it''s 5\% with
// three notes, one each for the quote, the percent sign and the semicolon.
std::string sql_mode(std::string_view input, Notes& notes) {
  std::string out;
  out.reserve(input.size() + 8);
  for (const char c : input) {
    switch (c) {
      case '"': case '%': case '*': case '/': case '\\': case '_':
        out.push_back('\\');
        out.push_back(c);
        note_once(notes, std::string("'") + c + "' escaped");
        break;
      case '\'':
        out += "''";
        note_once(notes, "single quote escaped");
        break;
      case ';':
        note_once(notes, "semicolons removed");
        break;
      default:
        out.push_back(c);
    }
  }
  const std::string lowered = unicode_lower(input);
  for (const std::string_view p : kSqlKeywords) {
    if (lowered.find(p) != std::string::npos) notes.push_back("SQL injection pattern detected: " + std::string(p));
  }
  return out;
}

// Sets `len` to the byte length of the code point whether or not it is white space; U+3000, for
// instance, gives 3. There must be a byte to read, so the callers test for an empty view first.
// Malformed UTF-8 yields a negative code point and counts as not white space, which stops the
// trimming there.
bool is_white_space_at(std::string_view s, std::size_t at, std::size_t& len, bool backwards) {
  // One code point at `at` (forwards) or ending at `at` (backwards).
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  const auto n = static_cast<std::int32_t>(s.size());
  std::int32_t i = static_cast<std::int32_t>(at);
  UChar32 c = 0;
  if (backwards) {
    U8_PREV(p, 0, i, c);
    len = at - static_cast<std::size_t>(i);
  } else {
    U8_NEXT(p, i, n, c);
    len = static_cast<std::size_t>(i) - at;
  }
  return c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
}

// White space goes first so that dots behind it are reached: " .env. " becomes ".env." and then
// "env". White space is not looked at again after the dots. The result is a view into `s` and must
// not outlive it.
std::string_view trim(std::string_view s) {
  std::size_t len = 0;
  while (!s.empty() && is_white_space_at(s, 0, len, false)) s.remove_prefix(len);
  while (!s.empty() && is_white_space_at(s, s.size(), len, true)) s.remove_suffix(len);
  while (!s.empty() && s.front() == '.') s.remove_prefix(1);
  while (!s.empty() && s.back() == '.') s.remove_suffix(1);
  return s;
}

// Runs a chain of passes over `text`, each seeing the result of the one before, so the notes
// follow the order of the passes. "../a:b" becomes "/a:b", then "a:b", then "ab", with three
// notes. A name made only of removed characters comes out empty.
std::string filename_mode(std::string_view input, Notes& notes) {
  std::string text(input);
  // `keep_fn` reads `text` while it fills `next`, so the two must be separate buffers and `text`
  // is replaced only afterwards. The note is added only if the pass changed something.
  auto step = [&](auto keep_fn, std::string_view note) {
    std::string next;
    next.reserve(text.size());
    keep_fn(next);
    if (next != text) notes.emplace_back(note);
    text = std::move(next);
  };
  step(
      [&](std::string& next) {
        for (std::size_t i = 0; i < text.size();) {
          // compare clamps the length at the end of the text, so a last single dot is compared
          // alone and kept. Pairs are taken from the left without overlap: "..." leaves ".".
          if (text.compare(i, 2, "..") == 0) {
            i += 2;
          } else {
            next.push_back(text[i++]);
          }
        }
      },
      "path traversal sequences removed");
  auto remove_chars = [&](std::string_view chars, std::string_view note) {
    step(
        [&](std::string& next) {
          for (const char c : text) {
            if (chars.find(c) == std::string_view::npos) next.push_back(c);
          }
        },
        note);
  };
  remove_chars("/\\", "path separators removed");
  // The length is given explicitly because a view built from the bare literal would end at its
  // first NUL, be empty and remove nothing.
  remove_chars(std::string_view("\0", 1), "null bytes removed");
  remove_chars("\"*:<>?|", "illegal filename characters removed");
  // Trimming adds no note, so a name changed only here reports `changes_made` true with an empty
  // `removed_elements`. The copy is needed because trim returns a view into the local `text`.
  return std::string(trim(text));
}

std::string url_mode(std::string_view input, Notes& notes) {
  const std::string lowered = unicode_lower(input);
  for (const std::string_view scheme : {std::string_view("javascript:"), std::string_view("vbscript:"),
                                        std::string_view("data:text/html")}) {
    if (lowered.starts_with(scheme)) {
      // The note quotes the scheme as the caller spelled it, up to the first colon: "JavaScript:x"
      // is reported as "JavaScript", and a "data:text/html" input as "data".
      notes.push_back("dangerous URL scheme blocked: " + std::string(input.substr(0, input.find(':'))));
      return {};
    }
  }
  std::string out = percent_encode_all(input);
  if (out != input) notes.emplace_back("unsafe URL characters encoded");
  return out;
}

// Reads the inputs, picks the mode by its exact lower-case name and packs text and notes into the
// outputs. `input` and `type` are views into `inputs`, which outlives them here. Only html mode
// uses `allow_tags`.
Result<ValueMap, NodeError> compute(const ValueMap& inputs) {
  auto input = required_string(inputs, "input");
  if (!input) return Err(std::move(input).error());
  auto type = required_string(inputs, "sanitization_type");
  if (!type) return Err(std::move(type).error());
  std::vector<std::string> allow_tags;
  if (const core::Array* a = array_input(inputs, "allow_tags")) {
    for (const Value& v : *a) {
      // Elements that are not strings are skipped without an error.
      if (const auto* s = v.as_string()) allow_tags.push_back(s->str());
    }
  }
  Notes notes;
  std::string result;
  if (*type == "html") {
    // Checked before sanitizing, so markup nested too deeply ends in an input error and not in a
    // partial result.
    if (html_too_deep(*input)) {
      return Err(NodeError::invalid_input("input", "HTML whose elements nest at most 2048 deep",
                                          "more deeply nested HTML"));
    }
    result = html_mode(*input, allow_tags, notes);
  } else if (*type == "sql_safe") {
    result = sql_mode(*input, notes);
  } else if (*type == "filename") {
    result = filename_mode(*input, notes);
  } else if (*type == "url") {
    result = url_mode(*input, notes);
  } else {
    return Err(NodeError::invalid_input("sanitization_type", "html, sql_safe, filename, or url", std::string(*type)));
  }
  core::Array removed;
  for (std::string& n : notes) removed.push_back(Value(std::move(n)));
  ValueMap out;
  // Must come before the next line, which moves `result` away.
  out.insert("changes_made", Value(result != *input));
  out.insert("sanitized", Value(std::move(result)));
  out.insert("removed_elements", Value(std::move(removed)));
  return out;
}

// The names in these rows must match the literal keys that compute reads and writes. The closing
// `true` sets `cpu_heavy`.
SecTypeSpec spec() {
  return {"InputSanitizationNode",
          "HTML/SQL/filename/URL input sanitization for XSS and injection prevention",
          {"security", "sanitization", "xss", "injection"},
          {
              {"input", K::String, "Raw input to sanitize", true},
              {"sanitization_type", K::String, "html, sql_safe, filename, or url", true},
              {"allow_tags", ParamType::array(K::String), "HTML tags to allow (for html mode)"},
          },
          {
              {"sanitized", K::String, "Sanitized output"},
              {"changes_made", K::Boolean, "Whether the input was modified"},
              {"removed_elements", ParamType::array(K::String), "List of elements that were removed"},
          },
          true};
}

}  // namespace input_sanitization_detail

std::unique_ptr<core::NodeFactory> make_input_sanitization_node_factory() {
  return make_pure_security_factory(input_sanitization_detail::spec(), &input_sanitization_detail::compute);
}

}  // namespace quorvel::nodes::security
