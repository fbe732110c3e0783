/*
 * Renders a tool's description into the two schema shapes sent to LLM providers and runs the
 * tool's handler on a call's arguments. Both renderings share parameters_schema and one set of
 * prebuilt names, and differ in nesting, in the member that holds the parameters and in whether
 * allowed values are listed. Member lists are built in key order before they become maps, so a new
 * member belongs at its sorted place. execute is independent of the rendering and first brings the
 * arguments into map form.
 */
#include "tamrix/tool/tool_def.hpp"

namespace quorvel::tamrix {

std::string_view tool_param_type_name(ToolParamType type) noexcept {
  switch (type) {
    case ToolParamType::String:
      return "string";
    case ToolParamType::Integer:
      return "integer";
    case ToolParamType::Number:
      return "number";
    case ToolParamType::Boolean:
      return "boolean";
    case ToolParamType::Object:
      return "object";
    case ToolParamType::Array:
      return "array";
  }
  // Reached only by a value outside the enumerators, which reads as a string type.
  return "string";
}

namespace {

// Member names written for every tool of every request, made once.
struct SchemaNames {
  core::SharedText description{"description"}, enum_values{"enum"}, function{"function"}, name{"name"},
      input_schema{"input_schema"}, parameters{"parameters"}, properties{"properties"}, required{"required"},
      type{"type"};
  core::Value function_type{core::SharedText("function")}, object_type{core::SharedText("object")};
};

const SchemaNames& names() {
  // A function-local static is built on first use, and the language makes that safe when several
  // threads render at once.
  static const SchemaNames n;
  return n;
}

core::Value object_of(std::vector<core::ValueMap::Entry> members) {
  return core::Value(core::ValueMap::from_entries(std::move(members)));
}

// The parameters object of both forms; only the OpenAI form lists the
// allowed values.
core::Value parameters_schema(const std::vector<ToolParam>& params, bool with_enum) {
  const SchemaNames& k = names();
  // Parameter names come in any order, so this map is filled by insert and not from a sorted list
  // of entries.
  core::ValueMap properties;
  core::Array required;
  for (const ToolParam& param : params) {
    // Members in key order: description, enum, type.
    std::vector<core::ValueMap::Entry> property;
    property.reserve(3);
    if (param.description) property.emplace_back(k.description, core::Value(*param.description));
    // An unset list adds no member, while a set but empty one gives "enum": [].
    if (with_enum && param.enum_values) {
      core::Array values;
      values.reserve(param.enum_values->size());
      for (const std::string& v : *param.enum_values) values.push_back(core::Value(v));
      property.emplace_back(k.enum_values, core::Value(std::move(values)));
    }
    property.emplace_back(k.type, core::Value(tool_param_type_name(param.param_type)));
    properties.insert(param.name, object_of(std::move(property)));
    if (param.required) required.push_back(core::Value(param.name));
  }
  std::vector<core::ValueMap::Entry> parameters;
  parameters.reserve(3);
  // Both members are written even when empty: a tool without parameters gives
  // {"properties":{},"required":[],"type":"object"}.
  parameters.emplace_back(k.properties, core::Value(std::move(properties)));
  parameters.emplace_back(k.required, core::Value(std::move(required)));
  parameters.emplace_back(k.type, k.object_type);
  return object_of(std::move(parameters));
}

}  // namespace

core::ValueMap ToolDef::to_openai_schema() const {
  const SchemaNames& k = names();
  std::vector<core::ValueMap::Entry> function;
  function.reserve(3);
  function.emplace_back(k.description, core::Value(description));
  function.emplace_back(k.name, core::Value(name));
  function.emplace_back(k.parameters, parameters_schema(params, true));
  std::vector<core::ValueMap::Entry> schema;
  schema.reserve(2);
  // The description sits one level down here, beside a type member whose value is the word
  // "function".
  schema.emplace_back(k.function, object_of(std::move(function)));
  schema.emplace_back(k.type, k.function_type);
  return core::ValueMap::from_entries(std::move(schema));
}

// The flat form: name and description stand at the top level with no wrapper, and the parameters
// go under input_schema.
core::ValueMap ToolDef::to_anthropic_schema() const {
  const SchemaNames& k = names();
  std::vector<core::ValueMap::Entry> schema;
  schema.reserve(3);
  schema.emplace_back(k.description, core::Value(description));
  schema.emplace_back(k.input_schema, parameters_schema(params, false));
  schema.emplace_back(k.name, core::Value(name));
  return core::ValueMap::from_entries(std::move(schema));
}

boost::asio::awaitable<Result<core::Value, AgentError>> ToolDef::execute(core::Value arguments) const {
  // Checked before the arguments are touched, so a tool that is only described gives an error and
  // not a null dereference.
  if (!handler) co_return Err(AgentError::tool_error("tool has no handler: " + name));
  // JSON-read values are already engine values (an integer past int64 is a
  // float), so the conversion is the wrapping alone and cannot fail.
  core::ValueMap input;
  // as_object points into `arguments`, so the map is copied. Anything that is no object is
  // wrapped: 3 becomes {"input": 3}, and an array is one value under that same key.
  if (const core::ValueMap* object = arguments.as_object()) {
    input = *object;
  } else {
    input.insert("input", std::move(arguments));
  }
  // The reference adds no ownership: the function object, with whatever the handler captured, must
  // stay alive until the awaited call ends.
  const ToolHandler& run = *handler;
  co_return co_await run(std::move(input));
}

}  // namespace quorvel::tamrix
