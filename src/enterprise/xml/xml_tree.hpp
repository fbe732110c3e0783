// The limited XML reader behind SAML: bytes in, a tree of elements and text
// out, and nothing else. The front header of enterprise/xml.
//
// Identity-provider XML never reaches a general-purpose document library.
// parse_xml_tree reads it with our own pull tokenizer (xml_tokenizer.hpp)
// and keeps only elements, attributes, namespace bindings and text:
// comments, processing instructions and the XML declaration leave no
// trace; a document type declaration anywhere is refused, so no entity is
// ever defined and only the five predefined entities and character
// references are expanded. Open elements nest at most 100 deep, which also
// bounds the recursion of the canonicaliser (canonical.hpp).
//
//   auto root = parse_xml_tree(bytes);   // or TreeError
//   for (const XmlElement* a : root->descendants_named(kSamlAssertionNs, "Assertion")) ...
//
// Namespaces: an element shares its parent's bindings through a chain of
// scopes (one per element that declares something), so memory stays linear
// in the input however many declarations an attacker nests. Lookups give
// the binding nearest the element, the last declared on one element
// winning, exactly as a flat in-scope list searched from its end would.
//
// Kept on purpose: with two top-level elements the second becomes the root
// and only that one is searched; text outside the root is dropped.
//
// Thread safety: parsing is pure; a finished tree is read-only and may be
// read from any number of threads.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "common/result.hpp"

namespace quorvel::enterprise::xml {

inline constexpr std::size_t kMaxOpenElements = 100;

struct TreeError {
  enum class Kind { Malformed, TooLarge };
  Kind kind = Kind::Malformed;
  std::string message;
  static TreeError malformed(std::string m) { return {Kind::Malformed, std::move(m)}; }
  static TreeError too_large(std::string m) { return {Kind::TooLarge, std::move(m)}; }
};

struct NamespaceBinding {
  std::optional<std::string> prefix;  // absent: the default namespace
  std::string uri;                    // may be empty (an undeclared default)
  bool operator==(const NamespaceBinding&) const = default;
};

// The bindings one element declares, over the scope of its parent.
class NamespaceScope {
 public:
  NamespaceScope(std::shared_ptr<const NamespaceScope> parent, std::vector<NamespaceBinding> own);
  // The URI bound to `prefix` (absent: the default namespace) nearest this
  // scope, or null when none is.
  const std::string* find(const std::optional<std::string>& prefix) const;
  const std::shared_ptr<const NamespaceScope>& parent() const noexcept { return parent_; }
  const std::vector<NamespaceBinding>& own() const noexcept { return own_; }

 private:
  std::shared_ptr<const NamespaceScope> parent_;
  std::vector<NamespaceBinding> own_;
  std::unordered_map<std::string, std::size_t> last_named_;  // prefix -> index in own_
  std::optional<std::size_t> last_default_;
};

struct XmlAttribute {
  std::string local_name;
  std::optional<std::string> prefix;
  std::string value;  // after attribute-value normalisation
};

struct XmlNode;

struct XmlElement {
  std::string local_name;
  std::optional<std::string> prefix;
  std::shared_ptr<const NamespaceScope> scope;  // null: nothing in scope
  std::vector<XmlAttribute> attributes;          // namespace declarations excluded
  std::vector<XmlNode> children;

  // The URI `prefix` resolves to here, or null.
  const std::string* namespace_uri(const std::optional<std::string>& prefix) const;
  // The in-scope list, outermost declaration first (the flat form; built on
  // demand, for inspection).
  std::vector<NamespaceBinding> namespaces() const;

  // Local name equal byte for byte and the prefix bound to exactly `ns`.
  bool is_named(std::string_view ns, std::string_view local) const;
  const XmlElement* first_child(std::string_view ns, std::string_view local) const;
  std::vector<const XmlElement*> children_named(std::string_view ns, std::string_view local) const;
  // The first attribute with this local name, whatever its prefix.
  std::optional<std::string_view> attribute(std::string_view local) const;
  // Direct text children joined, trimmed of Unicode white space.
  std::string text() const;
  // This element and every descendant, depth first in document order.
  std::vector<const XmlElement*> descendants_named(std::string_view ns, std::string_view local) const;
};

struct XmlNode {
  std::variant<std::string, XmlElement> value;
  const XmlElement* element() const { return std::get_if<XmlElement>(&value); }
  const std::string* text() const { return std::get_if<std::string>(&value); }
};

// Fixed texts: "DOCTYPE/DTD is not permitted in SAML responses" (Malformed),
// "element nesting exceeds depth 100" (TooLarge), "unbalanced end tag" and
// "no root element" (Malformed); other Malformed texts are the tokenizer's.
// A UTF-8 byte-order mark at the very start is skipped.
Result<XmlElement, TreeError> parse_xml_tree(std::string_view bytes);

}  // namespace quorvel::enterprise::xml
