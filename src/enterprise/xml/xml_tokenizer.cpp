/*
 * Cuts XML text into tokens, one for each call of next, which looks at the byte at pos_ and hands
 * over to the text, reference or markup path. A successful path moves pos_ past what it consumed,
 * except that a document type leaves it in place. Start tags push their name on open_ and end tags
 * must match and pop it, so nesting is checked here and calls have to follow the input in order.
 * Names are views into the input, which must outlive them, while text and attribute values are
 * copied. Errors come back as message strings.
 */
#include "enterprise/xml/xml_tokenizer.hpp"

#include <unordered_set>

#include "common/utf8.hpp"

namespace quorvel::enterprise::xml {
namespace {

using Token = Result<XmlToken, std::string>;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Bytes that end a name; everything else (including UTF-8 beyond ASCII)
// may stand in one, checked for well-formed UTF-8 afterwards.
bool ends_name(char c) {
  // All of these are ASCII, and an ASCII byte never occurs inside a multi-byte UTF-8 sequence, so
  // ending a name here cannot split a character.
  return is_space(c) || c == '/' || c == '>' || c == '=' || c == '<' || c == '&' || c == '"' || c == '\'' ||
         c == '?' || c == '!';
}

// Returns the problem, or an empty string for an acceptable name; utf8_problem and
// decode_reference report the same way. A colon passes, so a prefixed name stays in one piece.
std::string check_name(std::string_view name) {
  if (name.empty()) return "expected a name";
  const char c = name.front();
  if (c == '-' || c == '.' || (c >= '0' && c <= '9')) return "invalid name '" + std::string(name) + "'";
  if (const auto fault = common::first_utf8_fault(name)) return "name: " + common::describe_utf8_fault(*fault);
  return {};
}

std::string utf8_problem(std::string_view text) {
  if (const auto fault = common::first_utf8_fault(text)) return common::describe_utf8_fault(*fault);
  return {};
}

// The body of "&...;" without the delimiters: appends the character.
std::string decode_reference(std::string_view body, std::string& out) {
  if (body.size() >= 2 && body[0] == '#') {
    std::uint32_t cp = 0;
    const bool hex = body[1] == 'x';
    const std::string_view digits = body.substr(hex ? 2 : 1);
    // The limit of eight digits keeps cp from wrapping: hexadecimal FFFFFFFF just fits in 32 bits
    // and decimal 99999999 is smaller.
    if (digits.empty() || digits.size() > 8) return "invalid character reference '&" + std::string(body) + ";'";
    for (const char d : digits) {
      std::uint32_t v = 0;
      if (d >= '0' && d <= '9') v = static_cast<std::uint32_t>(d - '0');
      else if (hex && d >= 'a' && d <= 'f') v = static_cast<std::uint32_t>(d - 'a' + 10);
      else if (hex && d >= 'A' && d <= 'F') v = static_cast<std::uint32_t>(d - 'A' + 10);
      else return "invalid character reference '&" + std::string(body) + ";'";
      // For "&#x41;" the digits 4 and 1 give 0 * 16 + 4 = 4, then 4 * 16 + 1 = 65, the letter A.
      cp = cp * (hex ? 16 : 10) + v;
    }
    // Surrogates are code points that UTF-8 may not encode. The test comes before the append, so a
    // refused reference leaves out unchanged.
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      return "character reference '&" + std::string(body) + ";' is not a Unicode scalar value";
    common::append_utf8(out, cp);
    return {};
  }
  // These five are the entities XML predefines; any other name is an error, as no declarations are
  // read that could define it.
  if (body == "amp") out += '&';
  else if (body == "lt") out += '<';
  else if (body == "gt") out += '>';
  else if (body == "apos") out += '\'';
  else if (body == "quot") out += '"';
  else return "unknown entity '&" + std::string(body) + ";'";
  return {};
}

// Names in a reference end within this many bytes; a longer run without a
// semicolon is not a reference.
constexpr std::size_t kMaxReferenceLength = 32;

}  // namespace

Token XmlTokenizer::next() {
  if (pos_ >= in_.size()) return XmlToken{};
  if (in_[pos_] == '<') return markup();
  if (in_[pos_] == '&') return reference();
  // The run holds at least one byte, since '<' and '&' were handled above. "a&amp;b" becomes three
  // tokens: Text "a", Reference "&", Text "b".
  const std::size_t end = in_.find_first_of("<&", pos_);
  XmlToken t;
  t.kind = XmlToken::Kind::Text;
  t.text = std::string(in_.substr(pos_, end == std::string_view::npos ? std::string_view::npos : end - pos_));
  pos_ = end == std::string_view::npos ? in_.size() : end;
  if (auto bad = utf8_problem(t.text); !bad.empty()) return Err("text: " + bad);
  return t;
}

Token XmlTokenizer::reference() {
  const std::size_t semi = in_.find(';', pos_ + 1);
  // The distance counts the '&' itself, so a body of 31 bytes is the longest accepted: its
  // semicolon stands 32 bytes after the '&'.
  if (semi == std::string_view::npos || semi - pos_ > kMaxReferenceLength)
    return Err(std::string("'&' does not start a reference"));
  XmlToken t;
  t.kind = XmlToken::Kind::Reference;
  if (auto bad = decode_reference(in_.substr(pos_ + 1, semi - pos_ - 1), t.text); !bad.empty()) return Err(bad);
  pos_ = semi + 1;
  return t;
}

Token XmlTokenizer::markup() {
  const std::string_view rest = in_.substr(pos_);
  const auto closed_by = [&](std::size_t skip, std::string_view close, XmlToken::Kind kind,
                             const char* what) -> Token {
    // The search starts behind the opening delimiter so that the two cannot overlap: "<!-->" is an
    // unclosed comment, not an empty one.
    const std::size_t end = rest.find(close, skip);
    if (end == std::string_view::npos) return Err("unclosed " + std::string(what));
    XmlToken t;
    t.kind = kind;
    t.text = std::string(rest.substr(skip, end - skip));
    // end is counted from the start of the markup and so already includes skip: for "<!--a-->" it
    // is 5, and pos_ moves by 5 + 3 = 8.
    pos_ += end + close.size();
    return t;
  };
  if (rest.starts_with("<!--")) return closed_by(4, "-->", XmlToken::Kind::Comment, "comment");
  if (rest.starts_with("<![CDATA[")) {
    // The content is taken literally, so '&' and '<' inside it are neither decoded nor treated as
    // markup.
    auto t = closed_by(9, "]]>", XmlToken::Kind::CData, "CDATA section");
    if (t)
      if (auto bad = utf8_problem(t->text); !bad.empty()) return Err("CDATA: " + bad);
    return t;
  }
  if (rest.starts_with("<!")) {
    // Upper-casing the seven letters makes "<!doctype" count as well. pos_ is not moved for a
    // document type, so another call would return the same token again.
    std::string word(rest.substr(2, 7));
    for (char& c : word) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    if (word == "DOCTYPE") {
      XmlToken t;
      t.kind = XmlToken::Kind::Doctype;
      return t;  // the caller refuses it; nothing after it is read
    }
    return Err(std::string("unknown markup '<!'"));
  }
  if (rest.starts_with("<?")) {
    // The target must be exactly "xml", alone or followed by white space; "xml-stylesheet" remains
    // an ordinary processing instruction.
    auto t = closed_by(2, "?>", XmlToken::Kind::ProcessingInstruction, "processing instruction");
    if (t && (t->text == "xml" || t->text.starts_with("xml ") || t->text.starts_with("xml\t") ||
              t->text.starts_with("xml\n") || t->text.starts_with("xml\r")))
      t->kind = XmlToken::Kind::Declaration;
    return t;
  }
  if (rest.starts_with("</")) return end_tag();
  return tag();
}

Token XmlTokenizer::end_tag() {
  std::size_t p = pos_ + 2;
  const std::size_t start = p;
  while (p < in_.size() && !ends_name(in_[p])) ++p;
  const std::string_view name = in_.substr(start, p - start);
  while (p < in_.size() && is_space(in_[p])) ++p;
  if (p >= in_.size() || in_[p] != '>') return Err(std::string("unclosed end tag"));
  if (open_.empty()) return Err("end tag </" + std::string(name) + "> without an open element");
  // The name needs no check of its own, because it has to equal one that tag() accepted. The empty
  // test before this is what makes back() valid.
  if (open_.back() != name)
    return Err("end tag </" + std::string(name) + "> does not match <" + std::string(open_.back()) + ">");
  open_.pop_back();
  pos_ = p + 1;
  XmlToken t;
  t.kind = XmlToken::Kind::EndTag;
  t.name = name;
  return t;
}

Token XmlTokenizer::tag() {
  std::size_t p = pos_ + 1;
  const std::size_t start = p;
  while (p < in_.size() && !ends_name(in_[p])) ++p;
  XmlToken t;
  t.name = in_.substr(start, p - start);
  if (auto bad = check_name(t.name); !bad.empty()) return Err("tag: " + bad);
  // Past a handful of attributes a set keeps the duplicate check linear.
  constexpr std::size_t kLinearScan = 8;
  std::unordered_set<std::string_view> seen;
  for (;;) {
    // Remembering where the last name or value ended shows whether white space followed: in
    // a="1"b="2" p has not moved when b is reached, which is an error.
    const std::size_t before_space = p;
    while (p < in_.size() && is_space(in_[p])) ++p;
    if (p >= in_.size()) return Err("unclosed tag <" + std::string(t.name) + ">");
    if (in_[p] == '>') {
      t.kind = XmlToken::Kind::StartTag;
      pos_ = p + 1;
      // Only a start tag is pushed. An empty tag such as <a/> gets no end tag, so pushing it would
      // make the next end tag mismatch.
      open_.push_back(t.name);
      return t;
    }
    if (in_[p] == '/') {
      if (p + 1 >= in_.size() || in_[p + 1] != '>') return Err("expected '>' after '/' in <" + std::string(t.name) + ">");
      t.kind = XmlToken::Kind::EmptyTag;
      pos_ = p + 2;
      return t;
    }
    if (p == before_space) return Err("expected white space before an attribute in <" + std::string(t.name) + ">");
    const std::size_t name_start = p;
    while (p < in_.size() && !ends_name(in_[p])) ++p;
    const std::string_view name = in_.substr(name_start, p - name_start);
    if (auto bad = check_name(name); !bad.empty()) return Err("attribute: " + bad);
    while (p < in_.size() && is_space(in_[p])) ++p;
    if (p >= in_.size() || in_[p] != '=') return Err("attribute '" + std::string(name) + "' has no value");
    ++p;
    while (p < in_.size() && is_space(in_[p])) ++p;
    if (p >= in_.size() || (in_[p] != '"' && in_[p] != '\'')) return Err("attribute '" + std::string(name) + "' value is not quoted");
    const char quote = in_[p];
    // The value runs to the next quote of the same kind, so it may hold the other kind and '>'.
    const std::size_t close = in_.find(quote, p + 1);
    if (close == std::string_view::npos) return Err("unclosed attribute value of '" + std::string(name) + "'");
    auto value = attribute_value(in_.substr(p + 1, close - p - 1));
    if (!value) return Err("attribute '" + std::string(name) + "': " + value.error());
    p = close + 1;
    bool duplicate = false;
    if (t.attributes.size() < kLinearScan) {
      for (const auto& a : t.attributes) duplicate = duplicate || a.name == name;
    } else {
      // The ninth attribute is the first to get here: the set is loaded with the eight before it,
      // then each new name costs one insertion, which fails on a repeat. Names are compared as
      // written, prefix included.
      if (seen.empty())
        for (const auto& a : t.attributes) seen.insert(a.name);
      duplicate = !seen.insert(name).second;
    }
    if (duplicate) return Err("duplicate attribute '" + std::string(name) + "'");
    t.attributes.push_back({name, std::move(*value)});
  }
}

Result<std::string, std::string> XmlTokenizer::attribute_value(std::string_view raw) {
  if (auto bad = utf8_problem(raw); !bad.empty()) return Err(bad);
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '<') return Err(std::string("'<' in attribute value"));
    // Only literal white space becomes a space. A reference such as "&#10;" goes through
    // decode_reference and keeps its newline.
    if (c == '\t' || c == '\n' || c == '\r') {
      out += ' ';
    } else if (c == '&') {
      const std::size_t semi = raw.find(';', i + 1);
      if (semi == std::string_view::npos || semi - i > kMaxReferenceLength)
        return Err(std::string("'&' does not start a reference"));
      if (auto bad = decode_reference(raw.substr(i + 1, semi - i - 1), out); !bad.empty()) return Err(bad);
      // Continues after the semicolon, so decoded characters are not scanned again: "&amp;lt;"
      // gives "&lt;", not "<".
      i = semi;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace quorvel::enterprise::xml
