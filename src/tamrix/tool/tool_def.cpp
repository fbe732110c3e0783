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
  return "string";
}

core::ValueMap ToolDef::to_openai_schema() const {
  core::ValueMap properties;
  core::Array required;
  for (const ToolParam& param : params) {
    core::ValueMap property;
    property.insert("type", core::Value(tool_param_type_name(param.param_type)));
    if (param.description) property.insert("description", core::Value(*param.description));
    if (param.enum_values) {
      core::Array values;
      values.reserve(param.enum_values->size());
      for (const std::string& v : *param.enum_values) values.push_back(core::Value(v));
      property.insert("enum", core::Value(std::move(values)));
    }
    properties.insert(param.name, core::Value(std::move(property)));
    if (param.required) required.push_back(core::Value(param.name));
  }
  core::ValueMap parameters;
  parameters.insert("type", core::Value("object"));
  parameters.insert("properties", core::Value(std::move(properties)));
  parameters.insert("required", core::Value(std::move(required)));
  core::ValueMap function;
  function.insert("name", core::Value(name));
  function.insert("description", core::Value(description));
  function.insert("parameters", core::Value(std::move(parameters)));
  core::ValueMap schema;
  schema.insert("type", core::Value("function"));
  schema.insert("function", core::Value(std::move(function)));
  return schema;
}

}  // namespace quorvel::tamrix
