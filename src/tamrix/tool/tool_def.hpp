// ToolDef: a tool an agent offers to an LLM, with its typed parameters,
// rendered into the function-calling description the request builders of
// every provider family start from.
//
//   ToolDef t{.params = {{.name = "city", .required = true}}, .name = "weather", .description = "Look up"};
//   core::json::write(core::Value(t.to_openai_schema()))
//     -> {"function":{"description":"Look up","name":"weather","parameters":{"properties":
//         {"city":{"type":"string"}},"required":["city"],"type":"object"}},"type":"function"}
//
// A tool the agent runs also carries its handler, which the tool executor
// calls; a description sent to an LLM needs none.
//
// Plain values; rendering never fails and may run on any thread. The
// handler is shared and may run for several calls at once.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "core/value/value.hpp"
#include "tamrix/error/agent_error.hpp"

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

// Runs one call: the arguments as a map, the tool's value or its error.
using ToolHandler = std::function<boost::asio::awaitable<Result<core::Value, AgentError>>(core::ValueMap)>;

struct ToolDef {
  std::vector<ToolParam> params;
  std::string name;
  std::string description;
  // Null for a tool that is only described.
  std::shared_ptr<const ToolHandler> handler;

  // {"type": "function", "function": {"name", "description" (also when
  // empty), "parameters": {"type": "object", "properties": {one per
  // parameter: "type", "description" when set, "enum" when set; a later
  // parameter of the same name replaces the earlier}, "required": [names
  // of the required parameters, in order]}}}.
  core::ValueMap to_openai_schema() const;
  // {"name", "description", "input_schema": the "parameters" object above
  // without any "enum" member}.
  core::ValueMap to_anthropic_schema() const;

  // Runs the handler on `arguments` converted to engine values: an object
  // is the handler's map, any other value the map {"input": value}.
  // Err: the handler's own error; ToolError "tool has no handler: <name>"
  // when the tool carries none. Awaited in the caller's runtime; the
  // definition must outlive the call.
  boost::asio::awaitable<Result<core::Value, AgentError>> execute(core::Value arguments) const;
};

}  // namespace quorvel::tamrix
