/*
 * Parses HTML into a Gumbo tree and writes a new text from it that holds only listed tags,
 * attributes and URL schemes. Writer walks the tree recursively and rebuilds each tag, while text
 * and attribute values pass through one escaping function. A separate scan of the raw text
 * estimates the nesting; sanitize_html does not run it, so callers must ask html_too_deep first.
 * The tables are built once, shared and never changed.
 */
#include "nodes/security/html_sanitizer.hpp"

#include <gumbo.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <vector>

#include "common/ascii.hpp"

namespace quorvel::nodes::security {

namespace {

using TagSet = std::set<std::string, std::less<>>;

// Attributes a tag may keep besides lang and title, which Writer lets through on each allowed tag.
// A tag without a row keeps just those two. The table is never destroyed, so it stays usable
// during program exit.
const std::map<std::string_view, std::vector<std::string_view>>& tag_attributes() {
  static const auto* table = new std::map<std::string_view, std::vector<std::string_view>>{
      {"a", {"href", "hreflang"}},
      {"bdo", {"dir"}},
      {"blockquote", {"cite"}},
      {"col", {"align", "char", "charoff", "span"}},
      {"colgroup", {"align", "char", "charoff", "span"}},
      {"del", {"cite", "datetime"}},
      {"hr", {"align", "size", "width"}},
      {"img", {"align", "alt", "height", "src", "width"}},
      {"ins", {"cite", "datetime"}},
      {"ol", {"start"}},
      {"q", {"cite"}},
      {"table", {"align", "char", "charoff", "summary"}},
      {"tbody", {"align", "char", "charoff"}},
      {"td", {"align", "char", "charoff", "colspan", "headers", "rowspan"}},
      {"tfoot", {"align", "char", "charoff"}},
      {"th", {"align", "char", "charoff", "colspan", "headers", "rowspan", "scope"}},
      {"thead", {"align", "char", "charoff"}},
      {"tr", {"align", "char", "charoff"}},
  };
  return *table;
}

// Written in lower case and without the colon, as url_allowed compares them. A scheme not named
// here, such as javascript or data, is refused.
constexpr std::string_view kUrlSchemes[] = {"bitcoin", "ftp",   "ftps",   "geo",         "http", "https", "im",
                                            "irc",     "ircs",  "magnet", "mailto",      "mms",  "mx",    "news",
                                            "nntp",    "openpgp4fpr", "sip", "sms",      "smsto", "ssh",  "tel",
                                            "url",     "webcal", "wtai",  "xmpp"};

// Attributes whose values must pass url_allowed. A new URL attribute in the table above has to be
// added here too, or its value is written unchecked.
constexpr std::string_view kUrlAttributes[] = {"href", "src", "cite", "longdesc"};

// Elements without content or end tag: Writer does not close them, and the depth scan does not
// count them.
constexpr std::string_view kVoidTags[] = {"area", "base", "br", "col", "embed", "hr", "img", "input",
                                          "link", "meta", "param", "source", "track", "wbr"};

// A URL passes when it has no scheme (relative) or an allowed one. Control
// characters and blanks around a scheme do not hide it.
bool url_allowed(std::string_view url) {
  std::string cleaned;
  for (const char c : url) {
    // Blanks and control characters are dropped inside the scheme as well, because browsers ignore
    // tabs and line breaks there: "java\nscript:x" is tested as "javascript:x". Only the test uses
    // this copy.
    if (static_cast<unsigned char>(c) > 0x20) cleaned.push_back(c);
  }
  const std::size_t colon = cleaned.find(':');
  if (colon == std::string::npos) return true;
  // A colon after a slash, question mark or hash belongs to the path, query or fragment:
  // "img/a:b.png" is relative and passes.
  const std::size_t stop = cleaned.find_first_of("/?#");
  if (stop != std::string::npos && stop < colon) return true;
  const std::string scheme = common::to_lower(std::string_view(cleaned).substr(0, colon));
  if (scheme.empty()) return false;
  return std::find(std::begin(kUrlSchemes), std::end(kUrlSchemes), scheme) != std::end(kUrlSchemes);
}

// The parser has already decoded entities, so each ampersand is escaped anew. In attribute mode <
// and > stay as they are, which relies on Writer putting the value in double quotes.
void escape_into(std::string& out, std::string_view text, bool attribute) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '&') {
      out += "&amp;";
    } else if (c == '\xC2' && i + 1 < text.size() && text[i + 1] == '\xA0') {
      // C2 A0 is the UTF-8 form of the no-break space; the extra step skips its second byte.
      out += "&nbsp;";
      ++i;
    } else if (!attribute && c == '<') {
      out += "&lt;";
    } else if (!attribute && c == '>') {
      out += "&gt;";
    } else if (attribute && c == '"') {
      out += "&quot;";
    } else {
      out.push_back(c);
    }
  }
}

// For a tag Gumbo does not know, the name is cut from the source text: "<Foo-Bar x=1>" gives
// "foo-bar". That slice points into the input, which must therefore outlive the tree walk.
std::string tag_name(const GumboElement& e) {
  if (e.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(e.tag);
  GumboStringPiece piece = e.original_tag;
  gumbo_tag_from_original_text(&piece);
  return common::to_lower(std::string_view(piece.data, piece.length));
}

// Holds the allowed set by reference, so the set must outlive the walk. The calls recurse through
// children, node and element, so stack use grows with the depth of the tree.
struct Writer {
  const TagSet& allowed;
  std::string out;

  void children(const GumboVector& v) {
    for (unsigned i = 0; i < v.length; ++i) node(*static_cast<const GumboNode*>(v.data[i]));
  }

  void node(const GumboNode& n) {
    switch (n.type) {
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_WHITESPACE:
      case GUMBO_NODE_CDATA:
        escape_into(out, n.v.text.text, false);
        return;
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE:
        element(n.v.element);
        return;
      default:  // comments, the document
        return;
    }
  }

  void element(const GumboElement& e) {
    const std::string name = tag_name(e);
    // Tested before the allow-list and the namespace, so a style element inside svg goes with its
    // content too.
    if (name == "script" || name == "style") return;
    // Only the tag is dropped: "<foo><b>x</b></foo>" becomes "<b>x</b>" when b is allowed. An a
    // element inside svg is unwrapped as well, although its name is on the list.
    if (e.tag_namespace != GUMBO_NAMESPACE_HTML || allowed.find(name) == allowed.end()) {
      children(e.children);
      return;
    }
    out += '<';
    out += name;
    const auto& per_tag = tag_attributes();
    const auto own = per_tag.find(name);
    for (unsigned i = 0; i < e.attributes.length; ++i) {
      const auto* a = static_cast<const GumboAttribute*>(e.attributes.data[i]);
      if (a->attr_namespace != GUMBO_ATTR_NAMESPACE_NONE) continue;
      const std::string attr = common::to_lower(a->name);
      const bool generic = attr == "lang" || attr == "title";
      const bool listed = own != per_tag.end() &&
                          std::find(own->second.begin(), own->second.end(), attr) != own->second.end();
      if (!generic && !listed) continue;
      // A refused URL costs the attribute, not the element: a link to "javascript:x" comes out
      // with its text and rel but no href.
      if (std::find(std::begin(kUrlAttributes), std::end(kUrlAttributes), attr) != std::end(kUrlAttributes) &&
          !url_allowed(a->value)) {
        continue;
      }
      out += ' ';
      out += attr;
      out += "=\"";
      escape_into(out, a->value, true);
      out += '"';
    }
    // No list contains rel, so one in the source has been dropped by now and the attribute cannot
    // appear twice.
    if (name == "a") out += " rel=\"noopener noreferrer\"";
    out += '>';
    if (std::find(std::begin(kVoidTags), std::end(kVoidTags), name) != std::end(kVoidTags)) return;
    children(e.children);
    out += "</";
    out += name;
    out += '>';
  }
};

// Left out of the depth count because their end tags are often omitted: 5,000 unclosed li items
// are siblings, yet would count as 5,000 levels.
constexpr std::string_view kSiblingClosed[] = {"p",     "li",    "dt",       "dd",    "tr",      "td",
                                               "th",    "option", "optgroup", "rb",    "rt",      "rp",
                                               "rtc",   "tbody", "thead",    "tfoot", "colgroup", "caption"};

}  // namespace

bool html_too_deep(std::string_view html) {
  // Open counts per tag name: an end tag lowers the count only when its name
  // is open, so stray end tags cannot hide start tags.
  std::map<std::string, std::size_t, std::less<>> open;
  // Equals the sum of the counts in open, as both change together; it therefore cannot drop below
  // zero.
  std::size_t depth = 0;
  for (std::size_t i = html.find('<'); i != std::string_view::npos; i = html.find('<', i + 1)) {
    const bool closing = i + 1 < html.size() && html[i + 1] == '/';
    std::size_t j = i + (closing ? 2 : 1);
    const std::size_t name_start = j;
    while (j < html.size() && (std::isalnum(static_cast<unsigned char>(html[j])) != 0 || html[j] == '-')) ++j;
    // Skips a < that starts no tag name, as in "a < b", "<3" or "<!--".
    if (j == name_start || std::isalpha(static_cast<unsigned char>(html[name_start])) == 0) continue;
    const std::string name = common::to_lower(html.substr(name_start, j - name_start));
    if (closing) {
      const auto it = open.find(name);
      if (it != open.end() && it->second > 0) {
        --it->second;
        --depth;
      }
      continue;
    }
    if (std::find(std::begin(kVoidTags), std::end(kVoidTags), name) != std::end(kVoidTags) ||
        std::find(std::begin(kSiblingClosed), std::end(kSiblingClosed), name) != std::end(kSiblingClosed)) {
      continue;
    }
    const std::size_t end = html.find('>', j);
    if (end != std::string_view::npos && end > j && html[end - 1] == '/') continue;
    ++open[name];
    // Exactly 2048 open tags still pass; the next one ends the scan at once.
    if (++depth > kMaxHtmlDepth) return true;
  }
  return false;
}

// A tag added here keeps only lang and title until it also gets a row in tag_attributes.
const TagSet& default_allowed_tags() {
  static const auto* tags = new TagSet{
      "a",     "abbr",   "acronym", "area",    "article", "aside",  "b",      "bdi",        "bdo",    "blockquote",
      "br",    "caption", "center", "cite",    "code",    "col",    "colgroup", "data",     "dd",     "del",
      "details", "dfn",  "div",     "dl",      "dt",      "em",     "figcaption", "figure", "footer", "h1",
      "h2",    "h3",     "h4",      "h5",      "h6",      "header", "hgroup", "hr",         "i",      "img",
      "ins",   "kbd",    "li",      "map",     "mark",    "nav",    "ol",     "p",          "pre",    "q",
      "rp",    "rt",     "rtc",     "ruby",    "s",       "samp",   "small",  "span",       "strike", "strong",
      "sub",   "summary", "sup",    "table",   "tbody",   "td",     "th",     "thead",      "time",   "tr",
      "tt",    "u",      "ul",      "var",     "wbr"};
  return *tags;
}

std::string sanitize_html(std::string_view html, const TagSet* allowed_tags) {
  GumboOptions options = kGumboDefaultOptions;
  options.fragment_context = GUMBO_TAG_BODY;
  options.fragment_namespace = GUMBO_NAMESPACE_HTML;
  // Parse errors are not recorded, since nothing here reads them.
  options.max_errors = 0;
  GumboOutput* parsed = gumbo_parse_with_options(&options, html.data(), html.size());
  Writer w{allowed_tags != nullptr ? *allowed_tags : default_allowed_tags(), {}};
  w.out.reserve(html.size());
  // The root is an html element the parser makes itself, so only its children are written.
  if (parsed != nullptr && parsed->root != nullptr) w.children(parsed->root->v.element.children);
  // Must follow the walk, since the tree owns the text and attribute values Writer reads.
  gumbo_destroy_output(&options, parsed);
  // A member is not moved implicitly on return; without the move the whole text would be copied.
  return std::move(w.out);
}

}  // namespace quorvel::nodes::security
