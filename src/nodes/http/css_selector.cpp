#include "nodes/http/css_selector.hpp"

#include <cctype>
#include <cstring>
#include <map>
#include <optional>
#include <utility>

#include "common/ascii.hpp"

namespace quorvel::nodes::http::css {

namespace {

bool ieq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

class Parser {
 public:
  explicit Parser(std::string_view t) : t_(t) {}

  Result<SelectorList, std::string> list() {
    SelectorList out;
    for (;;) {
      skip_ws();
      auto c = complex();
      if (!c) return Err(std::move(c).error());
      out.push_back(std::move(*c));
      skip_ws();
      if (at_end()) return out;
      if (peek() != ',') return fail("unexpected '" + std::string(1, peek()) + "'");
      ++i_;
    }
  }

 private:
  bool at_end() const { return i_ >= t_.size(); }
  char peek() const { return at_end() ? '\0' : t_[i_]; }
  void skip_ws() {
    while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r' || peek() == '\f')) ++i_;
  }
  Err<std::string> fail(std::string what) const { return Err(what + " at offset " + std::to_string(i_)); }

  static bool name_char(unsigned char c) { return std::isalnum(c) || c == '-' || c == '_' || c >= 0x80; }

  // An identifier with backslash escapes of one character; empty when none.
  std::string ident() {
    std::string out;
    const std::size_t start = i_;
    while (!at_end()) {
      const unsigned char c = static_cast<unsigned char>(peek());
      if (c == '\\' && i_ + 1 < t_.size()) {
        out.push_back(t_[i_ + 1]);
        i_ += 2;
      } else if (name_char(c)) {
        out.push_back(static_cast<char>(c));
        ++i_;
      } else {
        break;
      }
    }
    // An identifier cannot start with a digit, or a hyphen and a digit.
    if (!out.empty() && (std::isdigit(static_cast<unsigned char>(out[0])) ||
                         (out.size() > 1 && out[0] == '-' && std::isdigit(static_cast<unsigned char>(out[1]))))) {
      i_ = start;
      return {};
    }
    return out;
  }

  Result<Complex, std::string> complex() {
    Complex out;
    char comb = 0;
    for (;;) {
      auto c = compound();
      if (!c) return Err(std::move(c).error());
      c->combinator = comb;
      out.push_back(std::move(*c));
      if (out.size() > kMaxCompounds) return fail("more than " + std::to_string(kMaxCompounds) + " compound selectors");
      const std::size_t before = i_;
      skip_ws();
      const char p = peek();
      if (p == '>' || p == '+' || p == '~') {
        comb = p;
        ++i_;
        skip_ws();
      } else if (at_end() || p == ',' || p == ')') {
        return out;
      } else if (i_ > before) {
        comb = ' ';
      } else {
        return fail("unexpected '" + std::string(1, p) + "'");
      }
    }
  }

  Result<Compound, std::string> compound() {
    Compound out;
    bool had_type = false;
    if (peek() == '*') {
      ++i_;
      had_type = true;
    } else {
      std::string name = ident();
      had_type = !name.empty();
      if (had_type) out.simples.push_back(Simple{Simple::Kind::Type, common::to_lower(name)});
    }
    for (;;) {
      const char p = peek();
      if (p != '#' && p != '.' && p != '[' && p != ':') break;
      auto s = simple(true);
      if (!s) return Err(std::move(s).error());
      out.simples.push_back(std::move(*s));
    }
    if (out.simples.empty() && !had_type) return fail(at_end() ? "expected a selector" : "expected a selector, found '" + std::string(1, peek()) + "'");
    return out;
  }

  Result<Simple, std::string> simple(bool allow_not) {
    const char p = peek();
    if (p == '#' || p == '.') {
      ++i_;
      std::string name = ident();
      if (name.empty()) return fail(p == '#' ? "expected an id" : "expected a class name");
      return Simple{p == '#' ? Simple::Kind::Id : Simple::Kind::Class, std::move(name)};
    }
    if (p == '[') return attribute();
    if (p == ':') {
      ++i_;
      if (peek() == ':') return fail("pseudo-elements select nothing here");
      std::string name = common::to_lower(ident());
      if (name.empty()) return fail("expected a pseudo-class");
      if (peek() == '(') {
        ++i_;
        skip_ws();
        if (name == "not") {
          if (!allow_not) return fail(":not() cannot hold :not()");
          Simple s{Simple::Kind::Not};
          if (peek() == '*') {
            ++i_;
          } else if (std::string type = ident(); !type.empty()) {
            s.inner.push_back(Simple{Simple::Kind::Type, common::to_lower(type)});
          } else {
            auto inner = simple(false);
            if (!inner) return Err(std::move(inner).error());
            s.inner.push_back(std::move(*inner));
          }
          skip_ws();
          if (peek() != ')') return fail("expected ')'");
          ++i_;
          return s;
        }
        if (name == "nth-child" || name == "nth-last-child" || name == "nth-of-type" || name == "nth-last-of-type") {
          Simple s{Simple::Kind::Nth, name};
          s.last = name.find("last") != std::string::npos;
          s.of_type = name.find("of-type") != std::string::npos;
          if (auto bad = nth(s)) return Err(std::move(*bad));
          skip_ws();
          if (peek() != ')') return fail("expected ')'");
          ++i_;
          return s;
        }
        return fail("unsupported pseudo-class :" + name + "()");
      }
      static constexpr const char* kKnown[] = {"root",          "empty",         "first-child",  "last-child",
                                               "only-child",    "first-of-type", "last-of-type", "only-of-type",
                                               "link",          "checked",       "disabled",     "enabled"};
      for (const char* k : kKnown) {
        if (name == k) return Simple{Simple::Kind::Pseudo, name};
      }
      return fail("unsupported pseudo-class :" + name);
    }
    return fail("expected a simple selector");
  }

  std::optional<std::string> nth(Simple& s) {
    std::string word;
    while (!at_end() && peek() != ')') word.push_back(t_[i_++]);
    std::string w;
    for (char c : word) {
      if (c != ' ' && c != '\t' && c != '\n') w.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    if (w == "odd") { s.a = 2; s.b = 1; return std::nullopt; }
    if (w == "even") { s.a = 2; s.b = 0; return std::nullopt; }
    const auto number = [](std::string_view d, std::int64_t& out) {
      if (d.empty() || d.size() > 9) return false;
      out = 0;
      for (char c : d) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        out = out * 10 + (c - '0');
      }
      return true;
    };
    const std::size_t n = w.find('n');
    if (n == std::string::npos) {
      std::string_view d = w;
      bool neg = false;
      if (!d.empty() && (d[0] == '+' || d[0] == '-')) { neg = d[0] == '-'; d.remove_prefix(1); }
      if (!number(d, s.b)) return "invalid an+b expression at offset " + std::to_string(i_);
      if (neg) s.b = -s.b;
      return std::nullopt;
    }
    std::string_view a = std::string_view(w).substr(0, n);
    std::string_view b = std::string_view(w).substr(n + 1);
    if (a.empty() || a == "+") s.a = 1;
    else if (a == "-") s.a = -1;
    else {
      bool neg = a[0] == '-';
      if (a[0] == '+' || a[0] == '-') a.remove_prefix(1);
      if (!number(a, s.a)) return "invalid an+b expression at offset " + std::to_string(i_);
      if (neg) s.a = -s.a;
    }
    if (b.empty()) { s.b = 0; return std::nullopt; }
    if (b[0] != '+' && b[0] != '-') return "invalid an+b expression at offset " + std::to_string(i_);
    const bool neg = b[0] == '-';
    b.remove_prefix(1);
    if (!number(b, s.b)) return "invalid an+b expression at offset " + std::to_string(i_);
    if (neg) s.b = -s.b;
    return std::nullopt;
  }

  Result<Simple, std::string> attribute() {
    ++i_;  // '['
    skip_ws();
    std::string name = ident();
    if (name.empty()) return fail("expected an attribute name");
    Simple s{Simple::Kind::Attr, common::to_lower(name)};
    skip_ws();
    if (peek() == ']') {
      ++i_;
      return s;
    }
    char op = peek();
    if (op == '=') {
      ++i_;
    } else if (std::strchr("~|^$*", op) != nullptr && op != '\0' && i_ + 1 < t_.size() && t_[i_ + 1] == '=') {
      i_ += 2;
    } else {
      return fail("expected an attribute operator");
    }
    s.op = op;
    skip_ws();
    if (peek() == '"' || peek() == '\'') {
      const char q = peek();
      ++i_;
      while (!at_end() && peek() != q) {
        if (peek() == '\\' && i_ + 1 < t_.size()) ++i_;
        s.value.push_back(t_[i_++]);
      }
      if (at_end()) return fail("unterminated string");
      ++i_;
    } else {
      s.value = ident();
      if (s.value.empty()) return fail("expected an attribute value");
    }
    skip_ws();
    if (peek() != ']') return fail("expected ']'");
    ++i_;
    return s;
  }

  std::string_view t_;
  std::size_t i_ = 0;
};

bool is_element(const GumboNode* n) { return n->type == GUMBO_NODE_ELEMENT || n->type == GUMBO_NODE_TEMPLATE; }

const GumboNode* parent_element(const GumboNode* n) {
  const GumboNode* p = n->parent;
  return p != nullptr && is_element(p) ? p : nullptr;
}

const char* attr(const GumboNode* e, const std::string& name) {
  const GumboVector& attrs = e->v.element.attributes;
  for (unsigned i = 0; i < attrs.length; ++i) {
    const auto* a = static_cast<const GumboAttribute*>(attrs.data[i]);
    if (ieq(a->name, name)) return a->value;
  }
  return nullptr;
}

bool has_word(std::string_view list, std::string_view word) {
  std::size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && std::isspace(static_cast<unsigned char>(list[i]))) ++i;
    std::size_t j = i;
    while (j < list.size() && !std::isspace(static_cast<unsigned char>(list[j]))) ++j;
    if (j > i && list.substr(i, j - i) == word) return true;
    i = j;
  }
  return false;
}

// 1-based position among element siblings (of the same type when asked),
// counted from the end when asked.
std::int64_t position(const GumboNode* e, bool last, bool of_type) {
  const GumboNode* p = e->parent;
  if (p == nullptr) return 1;
  const GumboVector& kids = p->v.element.children;
  const std::string name = of_type ? element_name(e) : std::string();
  std::int64_t count = 0;
  std::int64_t mine = 0;
  for (unsigned i = 0; i < kids.length; ++i) {
    const auto* k = static_cast<const GumboNode*>(kids.data[i]);
    if (!is_element(k) || (of_type && element_name(k) != name)) continue;
    ++count;
    if (k == e) mine = count;
  }
  return last ? count - mine + 1 : mine;
}

bool nth_matches(std::int64_t a, std::int64_t b, std::int64_t pos) {
  if (a == 0) return pos == b;
  const std::int64_t d = pos - b;
  return d % a == 0 && d / a >= 0;
}

bool simple_matches(const Simple& s, const GumboNode* e) {
  switch (s.kind) {
    case Simple::Kind::Type:
      return element_name(e) == s.name;
    case Simple::Kind::Id: {
      const char* v = attr(e, "id");
      return v != nullptr && s.name == v;
    }
    case Simple::Kind::Class: {
      const char* v = attr(e, "class");
      return v != nullptr && has_word(v, s.name);
    }
    case Simple::Kind::Attr: {
      const char* raw = attr(e, s.name);
      if (raw == nullptr) return false;
      const std::string_view v = raw;
      const std::string_view want = s.value;
      switch (s.op) {
        case 0: return true;
        case '=': return v == want;
        case '~': return !want.empty() && want.find_first_of(" \t\n\r\f") == std::string_view::npos && has_word(v, want);
        case '|': return v == want || (v.size() > want.size() && v.substr(0, want.size()) == want && v[want.size()] == '-');
        case '^': return !want.empty() && v.substr(0, want.size()) == want;
        case '$': return !want.empty() && v.size() >= want.size() && v.substr(v.size() - want.size()) == want;
        case '*': return !want.empty() && v.find(want) != std::string_view::npos;
        default: return false;
      }
    }
    case Simple::Kind::Nth:
      return nth_matches(s.a, s.b, position(e, s.last, s.of_type));
    case Simple::Kind::Not:
      for (const Simple& in : s.inner) {
        if (simple_matches(in, e)) return false;
      }
      return true;
    case Simple::Kind::Pseudo: {
      const std::string& n = s.name;
      if (n == "root") return e->parent != nullptr && e->parent->type == GUMBO_NODE_DOCUMENT;
      if (n == "empty") {
        const GumboVector& kids = e->v.element.children;
        for (unsigned i = 0; i < kids.length; ++i) {
          const auto* k = static_cast<const GumboNode*>(kids.data[i]);
          if (is_element(k)) return false;
          if ((k->type == GUMBO_NODE_TEXT || k->type == GUMBO_NODE_WHITESPACE || k->type == GUMBO_NODE_CDATA) &&
              k->v.text.text[0] != '\0') {
            return false;
          }
        }
        return true;
      }
      if (n == "first-child") return position(e, false, false) == 1;
      if (n == "last-child") return position(e, true, false) == 1;
      if (n == "only-child") return position(e, false, false) == 1 && position(e, true, false) == 1;
      if (n == "first-of-type") return position(e, false, true) == 1;
      if (n == "last-of-type") return position(e, true, true) == 1;
      if (n == "only-of-type") return position(e, false, true) == 1 && position(e, true, true) == 1;
      const std::string name = element_name(e);
      if (n == "link") return (name == "a" || name == "area" || name == "link") && attr(e, "href") != nullptr;
      if (n == "checked") {
        return ((name == "input") && attr(e, "checked") != nullptr) || (name == "option" && attr(e, "selected") != nullptr);
      }
      const bool form = name == "input" || name == "button" || name == "select" || name == "textarea" ||
                        name == "option" || name == "optgroup" || name == "fieldset";
      if (n == "disabled") return form && attr(e, "disabled") != nullptr;
      if (n == "enabled") return form && attr(e, "disabled") == nullptr;
      return false;
    }
  }
  return false;
}

bool compound_matches(const Compound& c, const GumboNode* e) {
  for (const Simple& s : c.simples) {
    if (!simple_matches(s, e)) return false;
  }
  return true;
}

const GumboNode* previous_element(const GumboNode* e) {
  const GumboNode* p = e->parent;
  if (p == nullptr) return nullptr;
  const GumboVector& kids = p->v.element.children;
  for (unsigned i = e->index_within_parent; i-- > 0;) {
    const auto* k = static_cast<const GumboNode*>(kids.data[i]);
    if (is_element(k)) return k;
  }
  return nullptr;
}

using Memo = std::map<std::pair<std::size_t, const GumboNode*>, bool>;

bool complex_matches(const Complex& cx, std::size_t i, const GumboNode* e, Memo& memo);

// Compound `i` (and everything to its left) matches with `e` as its
// subject. Each (compound, element) pair is decided once per list, so the
// ancestor and sibling searches stay polynomial however the selector
// backtracks; the recursion is at most kMaxCompounds deep.
bool complex_matches_uncached(const Complex& cx, std::size_t i, const GumboNode* e, Memo& memo) {
  if (!compound_matches(cx[i], e)) return false;
  if (i == 0) return true;
  switch (cx[i].combinator) {
    case '>': {
      const GumboNode* p = parent_element(e);
      return p != nullptr && complex_matches(cx, i - 1, p, memo);
    }
    case '+': {
      const GumboNode* p = previous_element(e);
      return p != nullptr && complex_matches(cx, i - 1, p, memo);
    }
    case '~':
      for (const GumboNode* p = previous_element(e); p != nullptr; p = previous_element(p)) {
        if (complex_matches(cx, i - 1, p, memo)) return true;
      }
      return false;
    default:
      for (const GumboNode* p = parent_element(e); p != nullptr; p = parent_element(p)) {
        if (complex_matches(cx, i - 1, p, memo)) return true;
      }
      return false;
  }
}

bool complex_matches(const Complex& cx, std::size_t i, const GumboNode* e, Memo& memo) {
  const auto key = std::make_pair(i, e);
  if (auto it = memo.find(key); it != memo.end()) return it->second;
  const bool r = complex_matches_uncached(cx, i, e, memo);
  memo.emplace(key, r);
  return r;
}

}  // namespace

Result<SelectorList, std::string> parse(std::string_view text) { return Parser(text).list(); }

Matcher::Matcher(const SelectorList& list) : list_(list), memos_(std::make_unique<std::vector<Memo>>(list.size())) {}
Matcher::~Matcher() = default;

bool Matcher::matches(const GumboNode* element) {
  for (std::size_t k = 0; k < list_.size(); ++k) {
    const Complex& c = list_[k];
    if (!c.empty() && complex_matches(c, c.size() - 1, element, (*memos_)[k])) return true;
  }
  return false;
}

std::string element_name(const GumboNode* e) {
  if (e->v.element.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(e->v.element.tag);
  GumboStringPiece piece = e->v.element.original_tag;
  gumbo_tag_from_original_text(&piece);
  return common::to_lower(std::string_view(piece.data, piece.length));
}

}  // namespace quorvel::nodes::http::css
