/*
 * Turns the tokenizer's events into a tree held by value and answers name queries on it. Elements
 * still open wait on a stack; each finished one is moved into its parent, or becomes the root when
 * no parent is open. Names are split into prefix and local part while building, but a prefix is
 * resolved to its URI when a query asks, through a chain of shared scopes. Queries hand out
 * pointers and views into the tree, so they last no longer than the elements they point at.
 */
#include "enterprise/xml/xml_tree.hpp"

#include "common/white_space.hpp"
#include "enterprise/xml/xml_tokenizer.hpp"

namespace quorvel::enterprise::xml {

NamespaceScope::NamespaceScope(std::shared_ptr<const NamespaceScope> parent, std::vector<NamespaceBinding> own)
    : parent_(std::move(parent)), own_(std::move(own)) {
  // Reads own_, not the parameter, which has just been moved from. A later index overwrites an
  // earlier one: bindings a, default, a leave "a" at 2 and the default at 1.
  for (std::size_t i = 0; i < own_.size(); ++i) {
    if (own_[i].prefix) last_named_[*own_[i].prefix] = i;
    else last_default_ = i;
  }
}

// Walks outwards and stops at the first scope that binds the prefix. A default undeclared with an
// empty URI is still a binding: the result points to an empty string and is not null, which hides
// any outer default.
const std::string* NamespaceScope::find(const std::optional<std::string>& prefix) const {
  for (const NamespaceScope* s = this; s != nullptr; s = s->parent_.get()) {
    if (prefix) {
      if (const auto it = s->last_named_.find(*prefix); it != s->last_named_.end()) return &s->own_[it->second].uri;
    } else if (s->last_default_) {
      return &s->own_[*s->last_default_].uri;
    }
  }
  return nullptr;
}

const std::string* XmlElement::namespace_uri(const std::optional<std::string>& p) const {
  return scope ? scope->find(p) : nullptr;
}

// The chain is gathered from the inside out and then read backwards. Bindings that an inner scope
// overrides stay in the list, so a search must start from its end.
std::vector<NamespaceBinding> XmlElement::namespaces() const {
  std::vector<const NamespaceScope*> chain;
  for (const NamespaceScope* s = scope.get(); s != nullptr; s = s->parent().get()) chain.push_back(s);
  std::vector<NamespaceBinding> out;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) out.insert(out.end(), (*it)->own().begin(), (*it)->own().end());
  return out;
}

// An element without a prefix takes the default namespace. With no binding at all it matches
// nothing, not even an empty `ns`; under xmlns="" it does match an empty `ns`.
bool XmlElement::is_named(std::string_view ns, std::string_view local) const {
  if (local_name != local) return false;
  const std::string* uri = namespace_uri(prefix);
  return uri != nullptr && *uri == ns;
}

const XmlElement* XmlElement::first_child(std::string_view ns, std::string_view local) const {
  for (const XmlNode& c : children)
    if (const XmlElement* e = c.element(); e != nullptr && e->is_named(ns, local)) return e;
  return nullptr;
}

std::vector<const XmlElement*> XmlElement::children_named(std::string_view ns, std::string_view local) const {
  std::vector<const XmlElement*> out;
  for (const XmlNode& c : children)
    if (const XmlElement* e = c.element(); e != nullptr && e->is_named(ns, local)) out.push_back(e);
  return out;
}

std::optional<std::string_view> XmlElement::attribute(std::string_view local) const {
  for (const XmlAttribute& a : attributes)
    if (a.local_name == local) return std::string_view(a.value);
  return std::nullopt;
}

// Pieces are joined before trimming because a reference splits the text: "a &amp; b" arrives as "a
// ", "&" and " b", and trimming each piece would lose the inner spaces.
std::string XmlElement::text() const {
  std::string joined;
  for (const XmlNode& c : children)
    if (const std::string* t = c.text()) joined += *t;
  return std::string(common::trim_white_space(joined));
}

std::vector<const XmlElement*> XmlElement::descendants_named(std::string_view ns, std::string_view local) const {
  std::vector<const XmlElement*> out;
  // An explicit stack: the tree is at most 100 deep, but nothing here needs
  // to rely on that.
  std::vector<const XmlElement*> pending{this};
  while (!pending.empty()) {
    const XmlElement* e = pending.back();
    pending.pop_back();
    if (e->is_named(ns, local)) out.push_back(e);
    // Pushed in reverse so that the first child is popped next. For children A (holding C) and B,
    // the visits run A, C, B.
    for (auto it = e->children.rbegin(); it != e->children.rend(); ++it)
      if (const XmlElement* c = it->element()) pending.push_back(c);
  }
  return out;
}

namespace {

// Cuts at the first colon: "ds:Signature" gives "ds" and "Signature", and any further colon stays
// in the local part.
void split_name(std::string_view name, std::optional<std::string>& prefix, std::string& local) {
  if (const std::size_t colon = name.find(':'); colon != std::string_view::npos) {
    prefix = std::string(name.substr(0, colon));
    local = std::string(name.substr(colon + 1));
  } else {
    prefix.reset();
    local = std::string(name);
  }
}

// Moves the attribute values out of `tag`, so the token's attributes are spent afterwards.
XmlElement build_element(XmlToken& tag, const std::shared_ptr<const NamespaceScope>& parent_scope) {
  XmlElement e;
  split_name(tag.name, e.prefix, e.local_name);
  std::vector<NamespaceBinding> own;
  for (TokenAttribute& a : tag.attributes) {
    if (a.name == "xmlns") {
      own.push_back({std::nullopt, std::move(a.value)});
    } else if (a.name.starts_with("xmlns:")) {
      own.push_back({std::string(a.name.substr(6)), std::move(a.value)});
    } else {
      XmlAttribute attr;
      split_name(a.name, attr.prefix, attr.local_name);
      attr.value = std::move(a.value);
      e.attributes.push_back(std::move(attr));
    }
  }
  // Set after all attributes are read, so a declaration also covers the element that carries it,
  // wherever it stands in the tag. Without declarations the parent's scope is shared.
  e.scope = own.empty() ? parent_scope : std::make_shared<const NamespaceScope>(parent_scope, std::move(own));
  return e;
}

}  // namespace

Result<XmlElement, TreeError> parse_xml_tree(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  XmlTokenizer tokenizer(bytes);
  std::vector<XmlElement> open;
  std::optional<XmlElement> root;
  const auto append = [&](XmlNode node) {
    if (!open.empty()) open.back().children.push_back(std::move(node));
  };
  const std::shared_ptr<const NamespaceScope> no_scope;
  for (;;) {
    auto token = tokenizer.next();
    if (!token) return Err(TreeError::malformed(std::move(token).error()));
    switch (token->kind) {
      case XmlToken::Kind::Declaration:
      case XmlToken::Kind::ProcessingInstruction:
      case XmlToken::Kind::Comment:
        break;
      case XmlToken::Kind::Doctype:
        return Err(TreeError::malformed("DOCTYPE/DTD is not permitted in SAML responses"));
      case XmlToken::Kind::StartTag:
        // The depth is tested after the push: the 100th open element passes and the 101st fails.
        // Empty tags never enter the stack and are not counted.
        open.push_back(build_element(*token, open.empty() ? no_scope : open.back().scope));
        if (open.size() > kMaxOpenElements)
          return Err(TreeError::too_large("element nesting exceeds depth " + std::to_string(kMaxOpenElements)));
        break;
      case XmlToken::Kind::EmptyTag: {
        XmlElement e = build_element(*token, open.empty() ? no_scope : open.back().scope);
        if (open.empty()) root = std::move(e);
        else open.back().children.push_back(XmlNode{std::move(e)});
        break;
      }
      case XmlToken::Kind::EndTag: {
        if (open.empty()) return Err(TreeError::malformed("unbalanced end tag"));
        // Moved out before the pop destroys its slot, then attached complete with all its
        // children.
        XmlElement e = std::move(open.back());
        open.pop_back();
        if (open.empty()) root = std::move(e);
        else open.back().children.push_back(XmlNode{std::move(e)});
        break;
      }
      case XmlToken::Kind::Text:
      case XmlToken::Kind::CData:
      case XmlToken::Kind::Reference:
        append(XmlNode{std::move(token->text)});
        break;
      case XmlToken::Kind::EndOfInput:
        // The root is set when an outermost element ends, so input holding just comments or text
        // fails here.
        if (!root) return Err(TreeError::malformed("no root element"));
        return std::move(*root);
    }
  }
}

}  // namespace quorvel::enterprise::xml
