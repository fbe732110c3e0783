// The two text transform nodes: TextTransformNode (case mapping, trimming,
// reversing, repeating and literal replacement of one text) and
// StringOperationsNode (split, join, search, substring, character access and
// padding). Both are pure functions of their inputs, keep no settings (their
// configuration reaches them as inputs) and emit the one output `result`.
//
// Characters are Unicode scalar values; lengths, padding widths and the
// starts_with/ends_with comparisons work on UTF-8 bytes. Case mapping and the
// White_Space property come from ICU (full mappings: "straße" upper-cases to
// "STRASSE").
#pragma once

#include <cstddef>
#include <memory>

#include "core/node/node.hpp"

namespace quorvel::core::nodes {

// "repeat", "replace", "pad_left" and "pad_right" refuse to build a result
// longer than both this many bytes and their input text; the node fails with
// ResourceLimit "text result size" (limit "16777216 bytes") before the
// memory is taken. A negative width reads as a huge one and lands here too.
inline constexpr std::size_t kMaxGrownTextBytes = std::size_t{16} * 1024 * 1024;

std::unique_ptr<NodeFactory> make_text_transform_node_factory();
std::unique_ptr<NodeFactory> make_string_operations_node_factory();

}  // namespace quorvel::core::nodes
