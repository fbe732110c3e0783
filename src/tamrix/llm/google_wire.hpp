// The Google generateContent wire format (Generative Language API and
// Gemini on Vertex AI): the chat body, the reading of the answer, the text
// delta of one streamed line, and the batchEmbedContents body and answer.
//
//   only n = 2                -> "generationConfig":{"candidateCount":2}
//   parts "Hel", "lo" and a functionCall "lookup" -> "Hello", id "fc_lookup", tool_call
//   {"embeddings":[{"values":[1,"a",2.5]}]}       -> [[1.0, 2.5]]
//
// The model travels in the URL, never in the chat body; `tool_choice` and
// `logit_bias` are not sent. Gemini refuses function declarations beside a
// response schema, so with tools present a response format is dropped with
// a WARN event (target "quorvel_tamrix::llm::google"). Builders never
// fail; the chat parser fails only on a body that is not JSON, the embed
// reader also on a missing "embeddings" or "values" array (AgentError
// Serialization). Usage counts are taken as sent, never recomputed.
//
// Pure functions, safe on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "core/value/value.hpp"
#include "tamrix/error/agent_error.hpp"
#include "tamrix/llm/chat_records.hpp"

namespace quorvel::tamrix::llm {

inline constexpr std::string_view kGoogleTarget = "quorvel_tamrix::llm::google";

core::ValueMap serialize_google_request(const LlmRequest& request);

Result<LlmResponse, AgentError> parse_google_response(std::string_view body);

// The calls among the first candidate's parts: each object part with a
// "functionCall" object holding a string "name" and an "args" member;
// `id` is "fc_" + the name.
std::vector<ToolCallRequest> extract_google_function_calls(const core::Array& parts);

// For a line beginning "data: " whose rest parses as JSON, the string at
// candidates[0].content.parts[0].text; nothing for every other line.
std::optional<std::string> google_stream_text_delta(std::string_view line);

// {"requests": [{"model": "models/<model>" (unchanged when it begins
// "models/"), "content": {"parts": [{"text": input}]}, and
// "outputDimensionality" when given}, ...]}.
core::ValueMap google_embed_request_body(std::string_view model, const std::vector<std::string>& inputs,
                                         std::optional<std::uint32_t> output_dimensionality);

// One vector per "embeddings" entry, keeping the numbers of its "values"
// (integers as floats, other elements skipped). Errors: "google embed:
// invalid JSON response: <reason at line column>", "google embed: missing
// 'embeddings' array in response", "google embed: missing 'values' array
// in embedding entry".
Result<std::vector<std::vector<double>>, AgentError> parse_google_embed_response(std::string_view body);

}  // namespace quorvel::tamrix::llm
