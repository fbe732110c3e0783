// Conversions single node types share: the record of one code-validation
// problem, XML text escaping, one embedding element as a float, and lists
// of strings to and from array values. Pure functions, safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "core/node/node_error.hpp"
#include "core/value/value.hpp"

namespace quorvel::nodes {

// The object {"column": column, "line": line, "message": message}; a count
// beyond the int64 range saturates.
core::Value code_validation_error_json(std::uint64_t line, std::uint64_t column, std::string_view message);

// Every "&" as "&amp;" (first, so the entities added after are not escaped
// again), then "<", ">", '"' and "'" as "&lt;", "&gt;", "&quot;", "&apos;".
std::string xml_escape_text(std::string_view text);

// An Integer or Float element as the nearest float (beyond the float range:
// an infinity); any other element fails with
// InvalidInput("vectors[].embedding[<position>]", "float", <debug text>).
Result<float, core::NodeError> embedding_element_to_f32(std::size_t position, const core::Value& element);

// The String elements of an array, in order; elements of other kinds are
// skipped. For a value: none unless it is an Array.
std::vector<std::string> string_elements(const core::Array& items);
std::vector<std::string> string_elements(const core::Value& value);

// The strings as an array of String values, in order.
core::Array string_array(const std::vector<std::string>& items);

}  // namespace quorvel::nodes
