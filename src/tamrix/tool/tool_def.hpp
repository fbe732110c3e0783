// ToolDef: a tool an agent offers to an LLM, with its typed parameters,
// rendered into the function-calling description the request builders of
// every provider family start from.
//
//   ToolDef t{.params = {{.name = "city", .required = true}}, .name = "weather", .description = "Look up"};
//   core::json::write(core::Value(t.to_openai_schema()))
//     -> {"function":{"description":"Look up","name":"weather","parameters":{"properties":
//         {"city":{"type":"string"}},"required":["city"],"type":"object"}},"type":"function"}
//
// Plain values; rendering never fails and may run on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/value/value.hpp"

namespace quorvel::tamrix {

enum class ToolParamType : std::uint8_t { String, Integer, Number, Boolean, Object, Array };

// The JSON Schema type name: "string", "integer", "number", "boolean",
// "object", "array".
std::string_view tool_param_type_name(ToolParamType type) noexcept;

struct ToolParam {
  // Allowed values, rendered as "enum" (an empty list as []).
  std::optional<std::vector<std::string>> enum_values;
  std::string name;
  std::optional<std::string> description;
  bool required = false;
  ToolParamType param_type = ToolParamType::String;
};

struct ToolDef {
  std::vector<ToolParam> params;
  std::string name;
  std::string description;

  // {"type": "function", "function": {"name", "description" (also when
  // empty), "parameters": {"type": "object", "properties": {one per
  // parameter: "type", "description" when set, "enum" when set; a later
  // parameter of the same name replaces the earlier}, "required": [names
  // of the required parameters, in order]}}}.
  core::ValueMap to_openai_schema() const;
};

}  // namespace quorvel::tamrix
