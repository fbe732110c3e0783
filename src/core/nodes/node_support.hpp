// Helpers shared by the built-in node types: reading typed inputs with the
// exact MissingInput / InvalidInput texts, building parameter lists and
// registration records, and a node base that owns its parameter lists.
//
// Input rules: an absent input is MissingInput naming it (a Null counts as
// present); a value of another variant is InvalidInput(name, <type word>,
// <type word of the value present>). All functions are pure and reentrant.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "core/node/node.hpp"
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

// The outputs of a node whose one output is `result`.
ValueMap result_of(Value value);

// The registration record of a built-in node type (author "Quorvel Authors").
NodeMetadata builtin_metadata(std::string_view category, std::string_view type_name, std::string_view description,
                              std::vector<ParamDef> inputs, std::vector<ParamDef> outputs,
                              std::vector<std::string> tags, std::string_view version = "0.1.0");

// A node that owns its two parameter lists; subclasses add their settings
// and execute() (or, on SyncNode, execute_now()).
template <class Base>
class ParamListBase : public Base {
 public:
  ParamListBase(std::vector<ParamDef> inputs, std::vector<ParamDef> outputs)
      : inputs_(std::move(inputs)), outputs_(std::move(outputs)) {}

  const std::vector<ParamDef>& input_params() const override { return inputs_; }
  const std::vector<ParamDef>& output_params() const override { return outputs_; }

 private:
  std::vector<ParamDef> inputs_;
  std::vector<ParamDef> outputs_;
};

// For nodes that wait.
using ParamListNode = ParamListBase<Node>;
// For nodes that never wait.
using SyncParamListNode = ParamListBase<SyncNode>;

}  // namespace quorvel::core::nodes
