// The Anthropic Messages wire format: the body for the Anthropic API and
// for Anthropic models on AWS Bedrock and Google Vertex AI (which differ in
// two members), and the reading of the answer.
//
//   no max_tokens           -> "max_tokens":1024
//   empty assistant turn    -> {"content":"","role":"assistant"}
//   strict json_schema "report" -> a forced "report" tool, "tool_choice":{"name":"report","type":"tool"}
//   Bedrock                 -> no "model", "anthropic_version":"bedrock-2023-05-31"
//
// System turns are skipped (the instruction travels in `system_prompt`);
// JSON mode goes through the system text or a forced tool, as Anthropic
// has no response-format member. Builders never fail. The parser fails
// only on a body that is not JSON (AgentError Serialization); anything
// else missing or mistyped takes its default, and `total_tokens` is the
// sum of the two counts.
//
// Pure functions, safe on any thread.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "core/value/value.hpp"
#include "tamrix/error/agent_error.hpp"
#include "tamrix/llm/chat_records.hpp"

namespace quorvel::tamrix::llm {

enum class AnthropicHost : std::uint8_t { Direct, Bedrock, Vertex };

// The direct-host body.
core::ValueMap serialize_anthropic_request(const LlmRequest& request);
// The direct body with the host rule: Bedrock and Vertex drop "model" and
// add "anthropic_version" ("bedrock-2023-05-31", "vertex-2023-10-16").
core::ValueMap serialize_anthropic_request_for_host(const LlmRequest& request, AnthropicHost host);

Result<LlmResponse, AgentError> parse_anthropic_response(std::string_view body);

// Every "tool_use" block of the document's "content" array with a string
// "id", a string "name" and an "input" member, in block order.
std::vector<ToolCallRequest> extract_anthropic_tool_calls(const core::Value& document);

}  // namespace quorvel::tamrix::llm
