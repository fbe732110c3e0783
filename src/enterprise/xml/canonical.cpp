#include "enterprise/xml/canonical.hpp"

#include <algorithm>

#include "common/white_space.hpp"

namespace quorvel::enterprise::xml {
namespace {

// What the output ancestors have declared: each link holds the bindings its
// element wrote, sorted by prefix (the default namespace first).
struct Rendered {
  const Rendered* parent = nullptr;
  const std::vector<NamespaceBinding>* written = nullptr;
};

bool prefix_less(const NamespaceBinding& b, const std::optional<std::string>& p) { return b.prefix < p; }

const NamespaceBinding* rendered_binding(const Rendered* context, const std::optional<std::string>& prefix) {
  for (const Rendered* r = context; r != nullptr; r = r->parent) {
    const auto& w = *r->written;
    const auto it = std::lower_bound(w.begin(), w.end(), prefix, prefix_less);
    if (it != w.end() && it->prefix == prefix) return &*it;
  }
  return nullptr;
}

void escape_attribute(std::string_view s, std::string& out) {
  for (const char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '"': out += "&quot;"; break;
      case '\t': out += "&#x9;"; break;
      case '\n': out += "&#xA;"; break;
      case '\r': out += "&#xD;"; break;
      default: out += c;
    }
  }
}

void escape_text(std::string_view s, std::string& out) {
  for (const char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\r': out += "&#xD;"; break;
      default: out += c;
    }
  }
}

void write_qualified(const std::optional<std::string>& prefix, const std::string& local, std::string& out) {
  if (prefix) {
    out += *prefix;
    out += ':';
  }
  out += local;
}

// The inclusive list, sorted and without repeats.
struct Inclusive {
  InclusivePrefixes sorted;
  bool contains(const std::optional<std::string>& p) const { return std::binary_search(sorted.begin(), sorted.end(), p); }
};

// `parent_scope` is null at the apex.
void render(const XmlElement& e, const NamespaceScope* parent_scope, bool apex, const Rendered* context,
            const Inclusive& inclusive, std::string& out) {
  std::vector<std::optional<std::string>> candidates;
  candidates.push_back(e.prefix);
  for (const XmlAttribute& a : e.attributes)
    if (a.prefix) candidates.push_back(a.prefix);
  // The apex weighs every inclusive prefix. Below it one only needs another
  // look where the element re-declares it: otherwise its binding is the
  // parent's, which the parent already left in the context (or rightly left
  // out), so it would write nothing. This keeps a long PrefixList from
  // costing its length at every element.
  if (apex) {
    candidates.insert(candidates.end(), inclusive.sorted.begin(), inclusive.sorted.end());
  } else if (e.scope != nullptr && e.scope.get() != parent_scope) {
    for (const NamespaceBinding& b : e.scope->own())
      if (inclusive.contains(b.prefix)) candidates.push_back(b.prefix);
  }
  std::sort(candidates.begin(), candidates.end());
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());

  // Candidates are already in the output order, so `written` comes out
  // sorted as the context lookups need.
  std::vector<NamespaceBinding> written;
  for (const auto& prefix : candidates) {
    const std::string* found = e.namespace_uri(prefix);
    const std::string uri = found ? *found : std::string();
    const NamespaceBinding* shown = rendered_binding(context, prefix);
    if (prefix) {
      if (uri.empty()) continue;
      if (shown != nullptr && shown->uri == uri) continue;
    } else if (!uri.empty()) {
      if (shown != nullptr && shown->uri == uri) continue;
    } else if (shown == nullptr || shown->uri.empty()) {
      continue;
    }
    written.push_back({prefix, uri});
  }

  std::vector<std::pair<std::string_view, const XmlAttribute*>> attributes;
  attributes.reserve(e.attributes.size());
  for (const XmlAttribute& a : e.attributes) {
    const std::string* uri = a.prefix ? e.namespace_uri(a.prefix) : nullptr;
    attributes.emplace_back(uri ? std::string_view(*uri) : std::string_view(), &a);
  }
  std::stable_sort(attributes.begin(), attributes.end(), [](const auto& x, const auto& y) {
    if (x.first != y.first) return x.first < y.first;
    return x.second->local_name < y.second->local_name;
  });

  out += '<';
  write_qualified(e.prefix, e.local_name, out);
  for (const NamespaceBinding& b : written) {
    out += " xmlns";
    if (b.prefix) {
      out += ':';
      out += *b.prefix;
    }
    out += "=\"";
    escape_attribute(b.uri, out);
    out += '"';
  }
  for (const auto& [uri, a] : attributes) {
    out += ' ';
    write_qualified(a->prefix, a->local_name, out);
    out += "=\"";
    escape_attribute(a->value, out);
    out += '"';
  }
  out += '>';

  const Rendered inner{context, &written};
  const Rendered* child_context = written.empty() ? context : &inner;
  for (const XmlNode& child : e.children) {
    if (const std::string* t = child.text()) escape_text(*t, out);
    else render(*child.element(), e.scope.get(), false, child_context, inclusive, out);
  }
  out += "</";
  write_qualified(e.prefix, e.local_name, out);
  out += '>';
}

}  // namespace

InclusivePrefixes parse_prefix_list(std::string_view list) {
  InclusivePrefixes out;
  for (const std::string_view p : common::split_white_space(list)) {
    if (p == "#default") out.emplace_back(std::nullopt);
    else out.emplace_back(std::string(p));
  }
  return out;
}

void canonicalize_exclusive(const XmlElement& apex, const InclusivePrefixes& inclusive, std::string& out) {
  Inclusive sorted{inclusive};
  std::sort(sorted.sorted.begin(), sorted.sorted.end());
  sorted.sorted.erase(std::unique(sorted.sorted.begin(), sorted.sorted.end()), sorted.sorted.end());
  render(apex, nullptr, true, nullptr, sorted, out);
}

}  // namespace quorvel::enterprise::xml
