// The OpenAI chat-completions wire format: the request body of OpenAI and
// every provider and deployment speaking its dialect (Mistral, Cohere,
// Perplexity, Docker, DeepSeek; "openai_chat", "mistral_chat",
// "cohere_generate"), its Ollama variant, and the reading of the answer.
//
//   o3-mini, temperature, tools, max_tokens 500, one user turn "hi":
//   {"max_completion_tokens":500,"messages":[{"content":"hi","role":"user"}],"model":"o3-mini"}
//
// Bodies are key-ordered maps (written by core's codec in ascending key
// order, no white space). Builders never fail: absent fields are left out
// and a non-finite sampling value is dropped with the finiteness warning
// (chat_records.hpp). The parser fails only with AgentError Serialization:
// "<reason> at line L column C" for a body that is not JSON, "missing
// choices[0] in OpenAI response", "missing message in OpenAI choice";
// malformed tool calls are skipped and malformed counts read 0.
//
// Pure functions, safe on any thread.
#pragma once

#include <string_view>

#include "common/result.hpp"
#include "core/value/value.hpp"
#include "tamrix/error/agent_error.hpp"
#include "tamrix/llm/deployment/model_grammar.hpp"
#include "tamrix/llm/chat_records.hpp"

namespace quorvel::tamrix::llm {

class LlmClient;

// The two switches of OpenAI's reasoning-capable families.
struct OpenAiModelClass {
  bool reasoning = false;
  bool use_max_completion_tokens = false;
  friend bool operator==(const OpenAiModelClass&, const OpenAiModelClass&) = default;
};

// Exactly "o1", "o3" or "o4", or beginning "o1-", "o3-" or "o4-" (bytes,
// case matters).
bool is_o_series_model(std::string_view model) noexcept;

// The substring rule for deployment names that embed the model family:
// "gpt-5"/"gpt5" anywhere gives (false, true); else a hyphen, full stop or
// underscore separated segment "o1"/"o3"/"o4", alone or followed by a
// non-digit, gives (true, true); else (false, false).
//   "team-gpt-5-mini" (false, true), "my-o3-deployment" (true, true), "o10" (false, false)
OpenAiModelClass classify_openai_model_substring(std::string_view model) noexcept;

// The body. `Yes` sends only "model", "messages" and, when set, the output
// limit as "max_completion_tokens"; `Auto` is `Yes` for an o-series model,
// else `No` with "max_completion_tokens" exactly for ids beginning "gpt-5"
// (the switch is ignored); `No` sends every field the request carries.
core::ValueMap serialize_openai_request(const LlmRequest& request, deployment::ReasoningMode mode,
                                        bool use_max_completion_tokens);

// The Auto body with each tool call's "arguments" sent as the JSON value
// its text parses to (a text that does not parse stays a string).
core::ValueMap serialize_ollama_request(const LlmRequest& request);

// The body of a direct call: with the client's api_key_header switch on,
// the switches of classify_openai_model_substring (mode Yes or No); else
// mode Auto.
core::ValueMap serialize_openai_for_client(const LlmClient& client, const LlmRequest& request);

// The first choice of an answer, read.
Result<LlmResponse, AgentError> parse_openai_response(std::string_view body);

}  // namespace quorvel::tamrix::llm
