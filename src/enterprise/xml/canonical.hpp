// Exclusive XML canonicalisation without comments, over the tree of
// xml_tree.hpp: the one byte form of an element and its subtree that an XML
// signature's digest and signature value are computed over.
//
// Each call starts from an empty rendered context at its apex, whatever its
// ancestors declared: every namespace the apex, its attributes or the
// inclusive prefix list use is declared on the apex. Comments and
// processing instructions are not in the tree and never appear; CDATA and
// references come out as ordinary escaped text. The `xml` prefix has no
// binding in the tree, so `xml:lang` and its kin are written without a
// declaration and sort as if in the empty namespace.
//
// The context of rendered bindings is a chain through the recursion (one
// link per element, holding what that element wrote), so the work stays
// linear in the output however wide or deep the subtree. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "enterprise/xml/xml_tree.hpp"

namespace quorvel::enterprise::xml {

// An absent entry stands for the default namespace ("#default" in a
// PrefixList).
using InclusivePrefixes = std::vector<std::optional<std::string>>;

// Reads a PrefixList attribute value: white-space separated prefixes,
// "#default" for the default namespace.
InclusivePrefixes parse_prefix_list(std::string_view list);

// Appends the canonical form of `apex` and its subtree to `out`.
void canonicalize_exclusive(const XmlElement& apex, const InclusivePrefixes& inclusive, std::string& out);

}  // namespace quorvel::enterprise::xml
