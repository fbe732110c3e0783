// Helpers shared by the built-in node types: reading typed inputs with the
// exact MissingInput / InvalidInput texts, and building parameter lists.
//
// Input rules: an absent input is MissingInput naming it (a Null counts as
// present); a value of another variant is InvalidInput(name, <type word>,
// <type word of the value present>). All functions are pure and reentrant.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "core/node/node_error.hpp"
#include "core/node/param.hpp"
#include "core/value/value.hpp"

namespace quorvel::core::nodes {

// The input `name`, or MissingInput.
Result<const Value*, NodeError> require_input(const ValueMap& inputs, std::string_view name);

// Typed reads: present and of the variant, else MissingInput / InvalidInput
// with expected "string", "integer" (a Float is refused), "array" or "object".
Result<std::string_view, NodeError> require_string(const ValueMap& inputs, std::string_view name);
Result<std::int64_t, NodeError> require_integer(const ValueMap& inputs, std::string_view name);
Result<const Array*, NodeError> require_array(const ValueMap& inputs, std::string_view name);
Result<const ValueMap*, NodeError> require_object(const ValueMap& inputs, std::string_view name);

// An optional input that counts only when present and of the variant; any
// other value is ignored rather than refused.
std::optional<std::int64_t> optional_integer(const ValueMap& inputs, std::string_view name) noexcept;

// InvalidInput(name, expected, type word of `got`).
NodeError invalid_type(std::string_view name, std::string_view expected, const Value& got);

// InvalidInput("operation", <list of operations>, <operation as given>).
NodeError unknown_operation(std::string_view operations, std::string_view operation);

// One parameter declaration; no default value.
ParamDef param(std::string_view name, ParamType type, bool required,
               std::optional<std::string> description = std::nullopt);

// The same declarations without descriptions (registration metadata lists
// carry none).
std::vector<ParamDef> without_descriptions(std::vector<ParamDef> params);

}  // namespace quorvel::core::nodes
