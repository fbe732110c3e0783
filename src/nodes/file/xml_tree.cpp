/*
 * Reads XML text into a tree of Values, writes such a tree out as indented XML, and looks values
 * up in it by path. Reading is one forward pass: XmlReader alternates between the text before a
 * "<" and the markup at it, with a stack of open elements in place of recursion. A closing element
 * is folded into one Value by element_value() and handed to its parent, or to the document's
 * entries when the stack is empty. The first failure ends the parse and comes back as a message.
 * The writer recurses over Objects and Arrays and shares no state with the reader.
 */
#include "nodes/file/xml_tree.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/utf8.hpp"
#include "nodes/support/value_conversions.hpp"

namespace quorvel::nodes::file {

using core::Value;
using core::ValueMap;

namespace {

constexpr std::string_view kPrefix = "XML parse error: ";
// Up to this many attributes in a tag are checked for repeats one by one.
constexpr std::size_t kScannedAttributes = 8;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Of the control characters below 0x20 only tab, line feed and carriage return pass, and the
// surrogates, 0xFFFE and 0xFFFF are left out. So "&#0;" fails even though its digits parse.
bool is_xml_char(std::uint32_t cp) {
  return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
         (cp >= 0x10000 && cp <= 0x10FFFF);
}

// The text of one reference body (between "&" and ";"), or the decoding
// error: only the five predefined entities and character references to
// valid XML characters decode.
Result<bool, std::string> decode_reference(std::string& out, std::string_view name) {
  if (name == "lt") out += '<';
  else if (name == "gt") out += '>';
  else if (name == "amp") out += '&';
  else if (name == "apos") out += '\'';
  else if (name == "quot") out += '"';
  else if (name.starts_with('#')) {
    std::string_view digits = name.substr(1);
    int base = 10;
    if (!digits.empty() && digits[0] == 'x') {
      base = 16;
      digits.remove_prefix(1);
    }
    std::uint32_t cp = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), cp, base);
    // The end check refuses trailing junk such as "&#12z;", where from_chars stops early without
    // an error. ec catches a number too big for 32 bits, and the empty check covers "&#;" and
    // "&#x;".
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) {
      return Err("invalid character reference &" + std::string(name) + ";");
    }
    if (!is_xml_char(cp)) return Err("character reference &" + std::string(name) + "; is not a valid XML character");
    common::append_utf8(out, cp);
  } else {
    return Err("unrecognized entity reference &" + std::string(name) + ";");
  }
  return true;
}

// Unicode White_Space at the start or end of UTF-8 text.
std::size_t space_len_front(std::string_view s) {
  if (s.empty()) return 0;
  const auto c = static_cast<unsigned char>(s[0]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  if (c == 0xC2 && s.size() >= 2 && (static_cast<unsigned char>(s[1]) == 0x85 || static_cast<unsigned char>(s[1]) == 0xA0)) return 2;
  if (s.size() >= 3) {
    const auto b = static_cast<unsigned char>(s[1]), d = static_cast<unsigned char>(s[2]);
    if (c == 0xE1 && b == 0x9A && d == 0x80) return 3;                                     // U+1680
    if (c == 0xE2 && b == 0x80 && (d <= 0x8A || d == 0xA8 || d == 0xA9 || d == 0xAF)) return 3;  // U+2000..200A, 2028, 2029, 202F
    if (c == 0xE2 && b == 0x81 && d == 0x9F) return 3;                                     // U+205F
    if (c == 0xE3 && b == 0x80 && d == 0x80) return 3;                                     // U+3000
  }
  return 0;
}

// Tries the last one, two and three bytes as one whole white space character. The length must
// equal n: for the tail " x" the front test reports 1, not 2, so a space with something after it
// does not count. A final U+00A0 (C2 A0) fails at n = 1 and matches at n = 2.
std::size_t space_len_back(std::string_view s) {
  for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n) {
    const std::string_view tail = s.substr(s.size() - n);
    if (space_len_front(tail) == n) return n;
  }
  return 0;
}

std::string_view trim_unicode(std::string_view s) {
  while (std::size_t n = space_len_front(s)) s.remove_prefix(n);
  while (std::size_t n = space_len_back(s)) s.remove_suffix(n);
  return s;
}

// An element being read: its attributes, then its children, in document
// order, gathered by name only when it closes.
struct OpenElement {
  std::string name;
  std::vector<ValueMap::Entry> entries;
  std::string text;
};

// The value of a closed element: its entries under their names, the
// repeats of a name made an Array in document order, and its trimmed text
// under "#text" when not empty (replacing a child of that name); only text
// makes the element that String. One sort over all the entries, where an
// insertion per entry into the sorted map would cost time quadratic in the
// number of distinct names.
Value element_value(std::vector<ValueMap::Entry> entries, std::string_view text) {
  // The sort has to be stable: equal names keep the order in which they were added, which becomes
  // the order of their Array. Entries b=1, a=2, b=3 become a=2, b=1, b=3, and then a=2, b=[1, 3].
  std::stable_sort(entries.begin(), entries.end(),
                   [](const ValueMap::Entry& a, const ValueMap::Entry& b) { return a.first.view() < b.first.view(); });
  std::vector<ValueMap::Entry> grouped;
  grouped.reserve(entries.size() + 1);
  for (std::size_t i = 0; i < entries.size();) {
    std::size_t j = i + 1;
    while (j < entries.size() && entries[j].first.view() == entries[i].first.view()) ++j;
    if (j == i + 1) {
      grouped.push_back(std::move(entries[i]));
    } else {
      core::Array repeats;
      repeats.reserve(j - i);
      for (std::size_t k = i; k < j; ++k) repeats.push_back(std::move(entries[k].second));
      grouped.emplace_back(std::move(entries[i].first), Value(std::move(repeats)));
    }
    i = j;
  }
  // The text pieces around children and comments have been joined by now, so trimming touches only
  // the outer ends and white space between the pieces is kept.
  const std::string_view t = trim_unicode(text);
  // Last, so that it wins over a child named "#text".
  if (!t.empty()) grouped.emplace_back(core::SharedText(std::string_view("#text")), Value(t));
  ValueMap map = ValueMap::from_entries(std::move(grouped));
  // Without attributes or children only "#text" is left, and the element collapses to that value.
  // An element with both tags and nothing between them stays an empty Object, while a self-closing
  // one is Null.
  if (map.size() == 1 && map.begin()->first.view() == "#text") return map.begin()->second;
  return Value(std::move(map));
}

// Keeps only a view of the input, which has to outlive the reader, and serves for one run(), which
// moves result_ out. pos_ stays at the start of a piece while it is scanned, so that messages can
// name that byte. A markup handler has to move it past the piece on success, or the loop in run()
// would not end. The handlers return nullopt on success and the finished message on failure.
class XmlReader {
 public:
  explicit XmlReader(std::string_view in) : in_(in) {}

  Result<Value, std::string> run() {
    while (pos_ < in_.size()) {
      const void* lt = std::memchr(in_.data() + pos_, '<', in_.size() - pos_);
      const std::size_t end = lt == nullptr ? in_.size() : static_cast<const char*>(lt) - in_.data();
      if (end > pos_) {
        if (auto err = text(in_.substr(pos_, end - pos_))) return Err(std::move(*err));
      }
      // Moved only after the text is read, so an unterminated reference is reported at the byte
      // where its run of text starts.
      pos_ = end;
      if (pos_ >= in_.size()) break;
      if (auto err = markup()) return Err(std::move(*err));
    }
    if (!stack_.empty()) {
      std::string msg(kPrefix);
      msg += "unclosed tags: ";
      for (std::size_t i = 0; i < stack_.size(); ++i) {
        if (i != 0) msg += ", ";
        msg += stack_[i].name;
      }
      return Err(std::move(msg));
    }
    return Value(ValueMap::from_entries(std::move(result_)));
  }

 private:
  static std::string syntax(std::string reason) { return std::string(kPrefix) + std::move(reason); }

  std::optional<std::string> text(std::string_view piece) {
    // Text outside every element is dropped unread, so a bad reference there does not fail the
    // document.
    if (stack_.empty()) return std::nullopt;
    std::string& buf = stack_.back().text;
    while (!piece.empty()) {
      const auto amp = piece.find('&');
      // With no "&" left, amp is npos and substr() takes the whole rest. For "a&lt;b" this appends
      // "a", the name between amp 1 and semi 4 is "lt", and five characters are dropped, leaving
      // "b".
      buf.append(piece.substr(0, amp));
      if (amp == std::string_view::npos) break;
      const auto semi = piece.find(';', amp);
      if (semi == std::string_view::npos) return syntax("unterminated reference at byte " + std::to_string(pos_));
      auto ok = decode_reference(buf, piece.substr(amp + 1, semi - amp - 1));
      if (!ok) return std::move(ok).error();
      piece.remove_prefix(semi + 1);
    }
    return std::nullopt;
  }

  std::optional<std::string> skip_to(std::string_view close, std::string_view what) {
    const auto at = in_.find(close, pos_);
    if (at == std::string_view::npos) return syntax("unclosed " + std::string(what) + " at byte " + std::to_string(pos_));
    pos_ = at + close.size();
    return std::nullopt;
  }

  std::optional<std::string> markup() {
    const std::string_view rest = in_.substr(pos_);
    // The order of these tests matters: comments and CDATA sections also start with "<!", so they
    // come before the declaration case, and a start tag is whatever remains.
    if (rest.starts_with("<?")) return skip_to("?>", "processing instruction");
    if (rest.starts_with("<!--")) return skip_to("-->", "comment");
    if (rest.starts_with("<![CDATA[")) return skip_to("]]>", "CDATA section");
    if (rest.starts_with("<!")) return doctype();
    if (rest.starts_with("</")) return end_tag();
    return start_tag();
  }

  std::optional<std::string> doctype() {
    // Declarations may hold an internal subset in brackets, with quoted
    // texts that may contain ">".
    int depth = 0;
    char quote = 0;
    for (std::size_t i = pos_ + 2; i < in_.size(); ++i) {
      const char c = in_[i];
      if (quote != 0) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '[') {
        ++depth;
      } else if (c == ']') {
        --depth;
      } else if (c == '>' && depth <= 0) {
        pos_ = i + 1;
        return std::nullopt;
      }
    }
    return syntax("unclosed declaration at byte " + std::to_string(pos_));
  }

  std::optional<std::string> end_tag() {
    const auto gt = in_.find('>', pos_);
    if (gt == std::string_view::npos) return syntax("unclosed end tag at byte " + std::to_string(pos_));
    std::string_view name = in_.substr(pos_ + 2, gt - pos_ - 2);
    while (!name.empty() && is_space(name.back())) name.remove_suffix(1);
    pos_ = gt + 1;
    // An end tag with no element open is passed over, not refused.
    if (stack_.empty()) return std::nullopt;
    if (name != stack_.back().name) {
      return syntax("mismatched end tag: expected </" + stack_.back().name + ">, found </" + std::string(name) + ">");
    }
    OpenElement el = std::move(stack_.back());
    stack_.pop_back();
    Value v = element_value(std::move(el.entries), el.text);
    if (!stack_.empty()) {
      stack_.back().entries.emplace_back(core::SharedText(std::string_view(el.name)), std::move(v));
    } else {
      // Filed under root_, the first top-level name that went on the stack, and not under el.name:
      // after a and then b at top level, both entries are keyed a.
      result_.emplace_back(core::SharedText(std::string_view(root_)), std::move(v));
    }
    return std::nullopt;
  }

  // The end of the tag that starts at pos_: the first ">" outside quotes.
  std::optional<std::size_t> tag_end() const {
    // Quotes are tracked so that a ">" in an attribute value does not end the tag: in a="x>y" it
    // is passed over.
    char quote = 0;
    for (std::size_t i = pos_ + 1; i < in_.size(); ++i) {
      const char c = in_[i];
      if (quote != 0) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        return i;
      }
    }
    return std::nullopt;
  }

  std::optional<std::string> start_tag() {
    const auto gt = tag_end();
    if (!gt) return syntax("unclosed tag at byte " + std::to_string(pos_));
    std::string_view body = in_.substr(pos_ + 1, *gt - pos_ - 1);
    const bool self_closing = body.ends_with('/');
    if (self_closing) body.remove_suffix(1);
    std::size_t i = 0;
    while (i < body.size() && !is_space(body[i])) ++i;
    const std::string_view name = body.substr(0, i);
    if (name.empty()) return syntax("empty tag name at byte " + std::to_string(pos_));
    auto attrs = attributes(body.substr(i));
    if (!attrs) return syntax(std::move(attrs).error() + " at byte " + std::to_string(pos_));
    pos_ = *gt + 1;
    if (self_closing) {
      Value v = attrs->empty() ? Value() : Value(ValueMap::from_entries(std::move(attrs).value()));
      if (!stack_.empty()) {
        stack_.back().entries.emplace_back(core::SharedText(name), std::move(v));
      } else {
        result_.emplace_back(core::SharedText(name), std::move(v));
      }
      return std::nullopt;
    }
    if (stack_.size() >= kMaxXmlDepth) {
      return syntax("elements nest deeper than " + std::to_string(kMaxXmlDepth) + " levels");
    }
    // Tag names are never empty here, so an empty root_ means that no top-level element has gone
    // on the stack yet.
    if (stack_.empty() && root_.empty()) root_ = std::string(name);
    stack_.push_back(OpenElement{std::string(name), std::move(attrs).value(), {}});
    return std::nullopt;
  }

  // name="raw value" pairs as "@" + name entries in document order; a
  // malformed attribute is skipped. A name given twice is malformed XML and
  // fails the document: "duplicate attribute 'a'".
  static Result<std::vector<ValueMap::Entry>, std::string> attributes(std::string_view s) {
    std::vector<ValueMap::Entry> out;
    std::unordered_set<std::string_view> seen;
    std::size_t i = 0;
    while (i < s.size()) {
      while (i < s.size() && is_space(s[i])) ++i;
      const std::size_t start = i;
      while (i < s.size() && !is_space(s[i]) && s[i] != '=') ++i;
      const std::string_view name = s.substr(start, i - start);
      while (i < s.size() && is_space(s[i])) ++i;
      // Each pass consumes at least one character before it goes back to the loop's head, so the
      // scan ends even on junk. In a b="1" the word a has no "=" and is skipped, and b is read as
      // the next name.
      if (i >= s.size() || s[i] != '=') continue;
      ++i;
      while (i < s.size() && is_space(s[i])) ++i;
      if (i >= s.size() || (s[i] != '"' && s[i] != '\'')) continue;
      const char q = s[i++];
      const auto close = s.find(q, i);
      if (close == std::string_view::npos) break;
      const std::string_view value = s.substr(i, close - i);
      i = close + 1;
      if (name.empty()) continue;
      // A few names are compared one by one; past that a hash set keeps
      // the check linear, without costing an allocation for every tag.
      bool repeated = false;
      if (out.size() < kScannedAttributes) {
        for (const auto& [k, v] : out) repeated = repeated || k.view().substr(1) == name;
      } else {
        // First reached with eight names in out, while seen is still empty: they are put in once,
        // and from then on one insert both tests and records a name.
        if (seen.empty()) {
          for (const auto& [k, v] : out) seen.insert(k.view().substr(1));
        }
        repeated = !seen.insert(name).second;
      }
      if (repeated) return Err("duplicate attribute '" + std::string(name) + "'");
      std::string key = "@";
      key += name;
      out.emplace_back(core::SharedText(std::string_view(key)), Value(value));
    }
    return out;
  }

  std::string_view in_;
  std::size_t pos_ = 0;
  std::vector<OpenElement> stack_;
  // The document's entries as they close; of equal names the later wins.
  std::vector<ValueMap::Entry> result_;
  std::string root_;
};

void indent(std::string& out, std::size_t depth) { out.append(depth * 2, ' '); }

// Writes the text as it is given, so the caller escapes it first; "true", "false" and integer
// digits need no escaping.
void simple_element(std::string& out, std::string_view name, std::string_view text, std::size_t depth) {
  indent(out, depth);
  out += '<';
  out += name;
  out += '>';
  out += text;
  out += "</";
  out += name;
  out += ">\n";
}

}  // namespace

Result<Value, std::string> parse_xml(std::string_view text) { return XmlReader(text).run(); }

void insert_xml_child(ValueMap& map, std::string_view name, Value value) {
  // A first value that is itself an Array cannot be told from gathered repeats: a second value is
  // appended to it, and no Array of two is made.
  Value* slot = map.get(name);
  if (slot == nullptr) {
    map.insert(name, std::move(value));
  } else if (core::Array* a = slot->as_array()) {
    a->push_back(std::move(value));
  } else {
    *slot = Value(core::Array{std::move(*slot), std::move(value)});
  }
}

std::string xml_float_text(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  // Shortest digits d.ddd and exponent e, laid out without an exponent.
  const bool neg = sci.starts_with('-');
  if (neg) sci.remove_prefix(1);
  const auto e_at = sci.find('e');
  std::string digits;
  for (const char c : sci.substr(0, e_at)) {
    if (c != '.') digits += c;
  }
  int exp = 0;
  // from_chars takes a "-" but not a "+", so a plus sign is stepped over.
  std::from_chars(sci.data() + e_at + 1 + (sci[e_at + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  std::string out = neg ? "-" : "";
  const int point = exp + 1;  // digits before the decimal point
  // The number is below 1: 0.05 is 5e-02, so point is -1 and one zero goes between "0." and "5".
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    // The digits run out before the decimal point is reached: 150 is 1.5e+02, with digits "15" and
    // point 3, so one zero is added.
    out += digits;
    out.append(static_cast<std::size_t>(point) - digits.size(), '0');
  } else {
    // The point falls among the digits: 12.5 is 1.25e+01, so point is 2 and "125" splits into "12"
    // and "5".
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  }
  if (out == "-0") return "-0";
  return out;
}

// Plain kinds are finished in the switch. An Object takes two passes over its entries: the first
// gathers attributes and text and learns whether there are children, which decides the layout, and
// the second writes the children.
void write_xml_element(std::string& out, std::string_view name, const Value& value, std::size_t depth) {
  switch (value.kind()) {
    case core::ValueKind::Null:
      indent(out, depth);
      out += '<';
      out += name;
      out += "/>\n";
      return;
    case core::ValueKind::Bool:
      simple_element(out, name, *value.as_bool() ? "true" : "false", depth);
      return;
    case core::ValueKind::Integer:
      simple_element(out, name, std::to_string(*value.as_integer()), depth);
      return;
    case core::ValueKind::Float:
      simple_element(out, name, xml_escape_text(xml_float_text(*value.as_float())), depth);
      return;
    case core::ValueKind::String:
      simple_element(out, name, xml_escape_text(value.as_string()->view()), depth);
      return;
    case core::ValueKind::Bytes:
      simple_element(out, name, "", depth);
      return;
    case core::ValueKind::Array:
      // Each item becomes an element of the same name at the same depth, the form in which repeats
      // are read. An empty Array writes nothing, and an Array within an Array is flattened.
      for (const Value& e : *value.as_array()) write_xml_element(out, name, e, depth);
      return;
    case core::ValueKind::Object:
      break;
  }
  const ValueMap& map = *value.as_object();
  std::string attrs;
  const core::SharedText* text = nullptr;
  bool has_children = false;
  for (const auto& [k, v] : map) {
    const std::string_view key = k.view();
    if (key.starts_with('@')) {
      if (const auto* s = v.as_string()) {
        attrs += ' ';
        attrs += key.substr(1);
        attrs += "=\"";
        attrs += xml_escape_text(s->view());
        attrs += '"';
      }
    } else if (key == "#text") {
      text = v.as_string();
    } else {
      has_children = true;
    }
  }
  indent(out, depth);
  out += '<';
  out += name;
  out += attrs;
  if (!has_children) {
    if (text == nullptr) {
      out += "/>\n";
      return;
    }
    out += '>';
    out += xml_escape_text(text->view());
    out += "</";
    out += name;
    out += ">\n";
    return;
  }
  out += ">\n";
  // Beside children the text gets a line of its own ahead of them; where it stood among them is
  // not in the tree.
  if (text != nullptr) {
    indent(out, depth + 1);
    out += xml_escape_text(text->view());
    out += '\n';
  }
  for (const auto& [k, v] : map) {
    const std::string_view key = k.view();
    if (key.starts_with('@') || key == "#text") continue;
    write_xml_element(out, key, v, depth + 1);
  }
  indent(out, depth);
  out += "</";
  out += name;
  out += ">\n";
}

// Goes down one Object per name. A piece may also be an "@" name or "#text", as those are plain
// keys. Arrays are not looked into, so a step below a repeated element gives Null.
Value query_xml_path(const Value& document, std::string_view path) {
  const Value* cur = &document;
  std::size_t i = 0;
  // After the last piece i is path.size() + 1, which ends the loop. "a//b" gives a, an empty piece
  // that is dropped, and b.
  while (i <= path.size()) {
    auto slash = path.find('/', i);
    if (slash == std::string_view::npos) slash = path.size();
    const std::string_view piece = path.substr(i, slash - i);
    i = slash + 1;
    if (piece.empty()) continue;
    const ValueMap* m = cur->as_object();
    if (m == nullptr || m->empty()) return Value();
    cur = m->get(piece);
    if (cur == nullptr) return Value();
  }
  return *cur;
}

}  // namespace quorvel::nodes::file
