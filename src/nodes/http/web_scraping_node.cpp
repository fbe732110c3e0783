/*
 * Finds the elements of an HTML document that match a CSS selector and returns one string for
 * each. WebScrapingNode::execute resolves the inputs, fetches the page when no `html` string is
 * given, and hands the text to scrape_html, which does no I/O. There the checks run before the
 * costly step: selector length, selector syntax, nesting, then the parse. The tree lives in
 * Document for the length of that call, while walk visits it and text_of or inner_html copies out
 * what matched. Missing inputs and cancellation end as a NodeError, while fetch and selector
 * errors become an output map built by failure.
 */
#include "nodes/http/web_scraping_node.hpp"

#include <gumbo.h>

#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

#include "common/redact/url_mask.hpp"
#include "core/nodes/node_support.hpp"
#include "core/runtime/execution_context.hpp"
#include "nodes/http/auth.hpp"
#include "nodes/http/css_selector.hpp"
#include "nodes/http/http_nodes.hpp"
#include "nodes/support/http_status.hpp"
#include "nodes/support/param_rows.hpp"
#include "nodes/support/shared_http_client.hpp"

namespace quorvel::nodes::http {

namespace {

namespace asio = boost::asio;
using core::NodeError;
using core::Value;
using core::ValueMap;
using Kind = core::ParamType::Kind;

constexpr std::string_view kType = "WebScrapingNode";
constexpr std::string_view kUserAgent = "quorvel-scraper/0.1";
constexpr std::chrono::seconds kFetchLimit{30};

bool is_element(const GumboNode* n) { return n->type == GUMBO_NODE_ELEMENT || n->type == GUMBO_NODE_TEMPLATE; }

// These three kinds keep their characters in v.text. Comments do too but are left out, so text_of
// returns no comment text and inner_html gives them a branch of their own.
bool is_text(const GumboNode* n) {
  return n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_WHITESPACE || n->type == GUMBO_NODE_CDATA;
}

// Null for kinds without children, such as text; callers treat that like an empty list. A template
// uses v.element just as an ordinary element does.
const GumboVector* children(const GumboNode* n) {
  if (is_element(n)) return &n->v.element.children;
  if (n->type == GUMBO_NODE_DOCUMENT) return &n->v.document.children;
  return nullptr;
}

// Owns one parse result. Copying is deleted because two owners would free the same output twice.
// libgumbo keeps pointers into the source for the original tag text, so the buffer given to the
// constructor must outlive this object.
class Document {
 public:
  explicit Document(std::string_view html)
      : out_(gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size())) {}
  ~Document() { gumbo_destroy_output(&kGumboDefaultOptions, out_); }
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;
  const GumboNode* root() const { return out_->document; }

 private:
  GumboOutput* out_;
};

// Every descendant of `node` in document order, `fn(node, depth)`, from an
// explicit stack.
template <class Fn>
void walk(const GumboNode* node, Fn&& fn) {
  struct Frame {
    const GumboNode* node;
    unsigned next;
  };
  std::vector<Frame> stack{{node, 0}};
  while (!stack.empty()) {
    Frame& top = stack.back();
    const GumboVector* kids = children(top.node);
    if (kids == nullptr || top.next >= kids->length) {
      stack.pop_back();
      continue;
    }
    // The index moves on before the push below, because push_back may reallocate the stack and
    // leave `top` dangling.
    const auto* kid = static_cast<const GumboNode*>(kids->data[top.next++]);
    fn(kid);
    stack.push_back({kid, 0});
  }
}

// Joins the text of all descendants without trimming or adding separators: a paragraph holding "a
// " and a bold "b" gives "a b".
std::string text_of(const GumboNode* e) {
  std::string out;
  walk(e, [&](const GumboNode* n) {
    if (is_text(n)) out += n->v.text.text;
  });
  return out;
}

// Quotes are replaced only in attribute values and angle brackets only in text; ampersands and
// no-break spaces are replaced in both.
void escape(std::string& out, std::string_view s, bool attribute) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '&') {
      out += "&amp;";
    } else if (c == '\xC2' && i + 1 < s.size() && s[i + 1] == '\xA0') {
      out += "&nbsp;";
      // U+00A0 is the two bytes C2 A0 in UTF-8; without this skip the second byte would be copied
      // alone as a broken sequence.
      ++i;
    } else if (attribute && c == '"') {
      out += "&quot;";
    } else if (!attribute && c == '<') {
      out += "&lt;";
    } else if (!attribute && c == '>') {
      out += "&gt;";
    } else {
      out.push_back(c);
    }
  }
}

// Elements that cannot have content: inner_html neither descends into them nor writes an end tag.
bool is_void(GumboTag t) {
  switch (t) {
    case GUMBO_TAG_AREA: case GUMBO_TAG_BASE: case GUMBO_TAG_BR: case GUMBO_TAG_COL: case GUMBO_TAG_EMBED:
    case GUMBO_TAG_HR: case GUMBO_TAG_IMG: case GUMBO_TAG_INPUT: case GUMBO_TAG_LINK: case GUMBO_TAG_META:
    case GUMBO_TAG_PARAM: case GUMBO_TAG_SOURCE: case GUMBO_TAG_TRACK: case GUMBO_TAG_WBR: case GUMBO_TAG_BASEFONT:
    case GUMBO_TAG_BGSOUND: case GUMBO_TAG_FRAME: case GUMBO_TAG_KEYGEN:
      return true;
    default:
      return false;
  }
}

// Text directly inside these is written as it stands. Escaping the `<` in a script would change
// the script, because a parser does not decode character references there.
bool is_raw_text(GumboTag t) {
  switch (t) {
    case GUMBO_TAG_STYLE: case GUMBO_TAG_SCRIPT: case GUMBO_TAG_XMP: case GUMBO_TAG_IFRAME: case GUMBO_TAG_NOEMBED:
    case GUMBO_TAG_NOFRAMES: case GUMBO_TAG_PLAINTEXT: case GUMBO_TAG_NOSCRIPT:
      return true;
    default:
      return false;
  }
}

// The HTML serialisation of `e`'s content, iteratively.
std::string inner_html(const GumboNode* e) {
  std::string out;
  struct Frame {
    const GumboNode* node;
    unsigned next;
  };
  std::vector<Frame> stack{{e, 0}};
  while (!stack.empty()) {
    Frame& top = stack.back();
    const GumboVector* kids = children(top.node);
    if (kids == nullptr || top.next >= kids->length) {
      const GumboNode* done = top.node;
      stack.pop_back();
      // An empty stack means the popped frame was `e` itself, whose own tags do not belong to its
      // inner HTML.
      if (!stack.empty() && is_element(done) && !is_void(done->v.element.tag)) {
        out += "</" + css::element_name(done) + ">";
      }
      continue;
    }
    const auto* kid = static_cast<const GumboNode*>(kids->data[top.next++]);
    if (is_text(kid)) {
      const bool raw = is_element(top.node) && is_raw_text(top.node->v.element.tag);
      if (raw) {
        out += kid->v.text.text;
      } else {
        escape(out, kid->v.text.text, false);
      }
    } else if (kid->type == GUMBO_NODE_COMMENT) {
      out += "<!--";
      out += kid->v.text.text;
      out += "-->";
    } else if (is_element(kid)) {
      out += "<" + css::element_name(kid);
      const GumboVector& attrs = kid->v.element.attributes;
      for (unsigned i = 0; i < attrs.length; ++i) {
        const auto* a = static_cast<const GumboAttribute*>(attrs.data[i]);
        out += " ";
        out += a->name;
        out += "=\"";
        escape(out, a->value, true);
        out += "\"";
      }
      out += ">";
      // The end tag is written when this frame is popped, which puts it after all the content.
      if (!is_void(kid->v.element.tag)) stack.push_back({kid, 0});
    }
  }
  return out;
}

bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// An upper bound of the element nesting the HTML parser will build, from a
// plain scan of the tags (the parser's cost grows with the square of the
// depth). Tags the parser closes by themselves when a sibling opens, void
// elements and self-closing tags are not counted; end tags close one
// level; comments and the content of script, style and textarea are
// skipped. Stops counting once past `cap`.
std::size_t nesting_bound(std::string_view html, std::size_t cap) {
  static constexpr std::string_view kFlat[] = {
      "p", "li", "dt", "dd", "option", "optgroup", "tr", "td", "th", "thead", "tbody", "tfoot", "rb", "rt", "rp",
      "rtc", "colgroup", "caption", "area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta",
      "param", "source", "track", "wbr", "basefont", "bgsound", "frame", "keygen", "html", "head", "body"};
  static constexpr std::string_view kRaw[] = {"script", "style", "textarea", "title", "xmp", "plaintext"};
  std::size_t depth = 0;
  std::size_t deepest = 0;
  std::size_t i = 0;
  // Each counted tag raises `deepest` by at most one, so the result never exceeds cap + 1: with a
  // cap of 512, a scan that passes it returns 513 and leaves the rest unread.
  while (i < html.size() && deepest <= cap) {
    const std::size_t lt = html.find('<', i);
    if (lt == std::string_view::npos || lt + 1 >= html.size()) break;
    i = lt + 1;
    if (html.compare(i, 3, "!--") == 0) {
      const std::size_t end = html.find("-->", i + 3);
      if (end == std::string_view::npos) break;
      i = end + 3;
      continue;
    }
    const bool closing = html[i] == '/';
    if (closing) ++i;
    if (i >= html.size() || !ascii_alpha(html[i])) continue;
    std::size_t j = i;
    std::string name;
    while (j < html.size() && html[j] != '>' && html[j] != '/' && html[j] != ' ' && html[j] != '\t' &&
           html[j] != '\n' && html[j] != '\r' && html[j] != '\f') {
      name.push_back(static_cast<char>(html[j] >= 'A' && html[j] <= 'Z' ? html[j] - 'A' + 'a' : html[j]));
      ++j;
    }
    const std::size_t gt = html.find('>', j);
    if (gt == std::string_view::npos) break;
    i = gt + 1;
    bool flat = html[gt - 1] == '/';
    for (std::string_view f : kFlat) flat = flat || f == name;
    if (flat) continue;
    if (closing) {
      // An end tag at level zero is ignored; the unsigned counter would otherwise wrap to a huge
      // depth.
      if (depth > 0) --depth;
      continue;
    }
    for (std::string_view r : kRaw) {
      if (r == name) {
        const std::size_t end = html.find("</", i);
        // Find the matching end tag, any case.
        std::size_t k = end;
        while (k != std::string_view::npos) {
          std::string tail;
          for (std::size_t m = k + 2; m < html.size() && m < k + 2 + name.size(); ++m) {
            tail.push_back(static_cast<char>(html[m] >= 'A' && html[m] <= 'Z' ? html[m] - 'A' + 'a' : html[m]));
          }
          if (tail == name) break;
          k = html.find("</", k + 2);
        }
        i = k == std::string_view::npos ? html.size() : k;
        // The cleared name tells the code after this inner loop to skip the count; a `continue`
        // here would act on the inner loop only.
        name.clear();
        break;
      }
    }
    if (name.empty()) continue;
    ++depth;
    deepest = std::max(deepest, depth);
  }
  return deepest;
}

ValueMap failure(std::string message) {
  ValueMap out;
  out.insert("results", Value(core::Array{}));
  out.insert("count", Value(std::int64_t{0}));
  out.insert("success", Value(false));
  out.insert("error", Value(std::move(message)));
  return out;
}

// Keeps no state of its own: execute works from its inputs and locals, so runs of one instance
// share only the runtime's HTTP client.
class WebScrapingNode final : public core::nodes::ParamListNode {
 public:
  WebScrapingNode()
      : core::nodes::ParamListNode(
            instance_params({
                {"url", Kind::String, "URL to fetch HTML from"},
                {"html", Kind::String, "Raw HTML string to scrape"},
                {"selector", Kind::String, "CSS selector to match elements", true},
                {"extract", Kind::String, "What to extract: text, html, or attribute name"},
                {"limit", Kind::Integer, "Maximum number of results (0 = unlimited)"},
            }),
            instance_params({
                {"results", core::ParamType::array(Kind::String), "Extracted content from matching elements"},
                {"count", Kind::Integer, "Number of matching elements"},
                {"success", Kind::Boolean, "Whether the operation succeeded"},
                {"error", Kind::String, "Error message if operation failed"},
            })) {}

  std::string_view type_name() const override { return kType; }

  // A string in `html` wins over `url`, even when it is empty. Inputs of the wrong type count as
  // absent: `extract` and `limit` then take their defaults, while the selector, or a `url` that is
  // needed, gives a missing-input error.
  asio::awaitable<Result<ValueMap, NodeError>> execute(ValueMap inputs, const core::ExecutionContext&) const override {
    const Value* selector = inputs.get("selector");
    if (selector == nullptr || selector->as_string() == nullptr) co_return Err(NodeError::missing_input("selector"));
    std::string extract = "text";
    if (const Value* v = inputs.get("extract"); v != nullptr && v->as_string() != nullptr) extract = v->as_string()->str();
    std::uint64_t limit = 0;
    if (const Value* v = inputs.get("limit"); v != nullptr && v->as_integer() != nullptr) {
      // A negative limit becomes a number near 2^64, which no result count reaches, so it acts as
      // no limit.
      limit = static_cast<std::uint64_t>(*v->as_integer());
    }
    std::string html;
    if (const Value* v = inputs.get("html"); v != nullptr && v->as_string() != nullptr) {
      html = v->as_string()->str();
    } else {
      const Value* url = inputs.get("url");
      if (url == nullptr || url->as_string() == nullptr) co_return Err(NodeError::missing_input("url or html"));
      net::HttpClient* client = shared_http_client(co_await asio::this_coro::executor);
      if (client == nullptr) co_return failure("Failed to build HTTP client: the execution runs on no io_context");
      net::Request request;
      request.url = url->as_string()->str();
      request.headers.push_back({"User-Agent", std::string(kUserAgent)});
      request.timeout = kFetchLimit;
      request.max_redirects = kMaxRedirects;
      auto sent = co_await client->send(std::move(request));
      if (!sent) {
        const net::NetError& e = sent.error();
        // The one send failure returned as a NodeError, so a cancelled run is not mistaken for a
        // page that could not be fetched.
        if (e.kind() == net::NetError::Kind::Cancelled) co_return Err(NodeError::cancelled());
        if (e.kind() == net::NetError::Kind::BodyTooLarge) co_return failure("Failed to read response body: " + e.to_string());
        co_return failure("HTTP request failed: " + e.to_string());
      }
      if (sent->status < 200 || sent->status > 299) {
        // The URL becomes part of a node output here, so it is masked first.
        co_return failure("HTTP " + status_text(sent->status) + " from " +
                          common::redact::mask_url_secrets(url->as_string()->str()));
      }
      html = decode_utf8_lossy(sent->body);
    }
    // `selector` points into `inputs`, so its text must be copied before the clear below.
    const std::string selector_text = selector->as_string()->str();
    inputs.clear();
    auto results = scrape_html(html, selector_text, extract, limit);
    if (!results) co_return failure(std::move(results).error());
    core::Array list;
    list.reserve(results->size());
    for (std::string& s : *results) list.push_back(Value(std::move(s)));
    ValueMap out;
    // The size is read before the list is moved from; the other way round it would be taken from a
    // moved-from array.
    out.insert("count", Value(static_cast<std::int64_t>(list.size())));
    out.insert("results", Value(std::move(list)));
    out.insert("success", Value(true));
    co_return out;
  }
};

}  // namespace

// Results come in document order, and nested matches are each reported in full: with the selector
// div, a div holding "a" and an inner div holding "b" gives "ab" and then "b". The strings are
// copies, so they outlast the tree.
Result<std::vector<std::string>, std::string> scrape_html(std::string_view html, std::string_view selector,
                                                          std::string_view extract, std::uint64_t limit) {
  if (selector.size() > kMaxSelectorLength) {
    return Err("Invalid CSS selector: longer than " + std::to_string(kMaxSelectorLength) + " bytes");
  }
  auto list = css::parse(selector);
  if (!list) return Err("Invalid CSS selector: " + list.error());
  if (nesting_bound(html, kMaxHtmlDepth) > kMaxHtmlDepth) {
    return Err("HTML nesting deeper than " + std::to_string(kMaxHtmlDepth) + " levels");
  }
  Document doc(html);
  css::Matcher matcher(*list);
  std::vector<std::string> out;
  bool full = false;
  walk(doc.root(), [&](const GumboNode* n) {
    // Once the limit is reached the walk still visits the remaining nodes, but returns here before
    // any matching.
    if (full || !is_element(n) || !matcher.matches(n)) return;
    if (extract == "text") {
      out.push_back(text_of(n));
    } else if (extract == "html") {
      out.push_back(inner_html(n));
    } else {
      // libgumbo compares attribute names without regard to case. The std::string supplies the
      // terminating zero that a string_view does not promise.
      const GumboAttribute* a = gumbo_get_attribute(&n->v.element.attributes, std::string(extract).c_str());
      // A match without the attribute still gives an entry, so the count stays that of the
      // matches.
      out.push_back(a != nullptr ? a->value : "");
    }
    full = limit != 0 && out.size() >= limit;
  });
  return out;
}

// The configuration map is ignored, since the node takes its settings as inputs.
std::unique_ptr<core::NodeFactory> make_web_scraping_node_factory() {
  return make_http_factory(web_scraping_metadata(), [](ValueMap) -> core::NodeResult {
    return std::shared_ptr<const core::Node>(std::make_shared<WebScrapingNode>());
  });
}

}  // namespace quorvel::nodes::http
