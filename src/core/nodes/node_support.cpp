/*
 * Reads typed inputs for node implementations and assembles the parameter and registration records
 * they declare. The require_ readers for a given type start with require_input(), so absence is
 * reported before a wrong type, and then ask the value for the wanted variant, where a null
 * pointer means it holds another one. Views and pointers they return reach into the caller's map,
 * which must stay alive and keep that entry unchanged while they are used.
 */
#include "core/nodes/node_support.hpp"

#include <utility>

namespace quorvel::core::nodes {

Result<const Value*, NodeError> require_input(const ValueMap& inputs, std::string_view name) {
  const Value* v = inputs.get(name);
  if (v == nullptr) return Err(NodeError::missing_input(std::string(name)));
  return v;
}

NodeError invalid_type(std::string_view name, std::string_view expected, const Value& got) {
  return NodeError::invalid_input(std::string(name), std::string(expected), std::string(got.type_word()));
}

Result<std::string_view, NodeError> require_string(const ValueMap& inputs, std::string_view name) {
  // A missing input leaves the function here with the error of require_input(), so `v` is not null
  // below.
  QV_TRY_ASSIGN(const Value* v, require_input(inputs, name));
  const SharedText* s = v->as_string();
  if (s == nullptr) return Err(invalid_type(name, "string", *v));
  return s->view();
}

Result<std::int64_t, NodeError> require_integer(const ValueMap& inputs, std::string_view name) {
  QV_TRY_ASSIGN(const Value* v, require_input(inputs, name));
  const std::int64_t* i = v->as_integer();
  if (i == nullptr) return Err(invalid_type(name, "integer", *v));
  // Copied out, so unlike a string, array or object result it does not depend on the map staying
  // alive.
  return *i;
}

Result<const Array*, NodeError> require_array(const ValueMap& inputs, std::string_view name) {
  QV_TRY_ASSIGN(const Value* v, require_input(inputs, name));
  const Array* a = v->as_array();
  if (a == nullptr) return Err(invalid_type(name, "array", *v));
  return a;
}

Result<const ValueMap*, NodeError> require_object(const ValueMap& inputs, std::string_view name) {
  QV_TRY_ASSIGN(const Value* v, require_input(inputs, name));
  const ValueMap* m = v->as_object();
  if (m == nullptr) return Err(invalid_type(name, "object", *v));
  return m;
}

std::optional<std::int64_t> optional_integer(const ValueMap& inputs, std::string_view name) noexcept {
  const Value* v = inputs.get(name);
  // The caller cannot tell the two cases apart: slice, for example, treats a text `end` like no
  // `end`.
  if (v == nullptr || v->as_integer() == nullptr) return std::nullopt;
  return *v->as_integer();
}

NodeError unknown_operation(std::string_view operations, std::string_view operation) {
  // The offending text fills the slot where invalid_type() puts a type word, so the error shows
  // what was asked for.
  return NodeError::invalid_input("operation", std::string(operations), std::string(operation));
}

ParamDef param(std::string_view name, ParamType type, bool required, std::optional<std::string> description) {
  ParamDef def;
  def.param_type = std::move(type);
  def.description = std::move(description);
  def.name = SharedText(name);
  def.required = required;
  return def;
}

std::vector<ParamDef> without_descriptions(std::vector<ParamDef> params) {
  // Works on the by-value parameter, so a caller that passes a copy keeps its descriptions.
  for (ParamDef& p : params) p.description.reset();
  return params;
}

ValueMap result_of(Value value) {
  ValueMap out;
  // The key has to equal the output name the node declares, as ArrayOperationsNode does with
  // `result`.
  out.insert("result", std::move(value));
  return out;
}

NodeMetadata builtin_metadata(std::string_view category, std::string_view type_name, std::string_view description,
                              std::vector<ParamDef> inputs, std::vector<ParamDef> outputs,
                              std::vector<std::string> tags, std::string_view version) {
  NodeMetadata m;
  m.type_name = std::string(type_name);
  m.description = std::string(description);
  m.category = std::string(category);
  m.inputs = std::move(inputs);
  m.outputs = std::move(outputs);
  m.version = std::string(version);
  m.author = "Quorvel Authors";
  m.tags = std::move(tags);
  return m;
}

}  // namespace quorvel::core::nodes
