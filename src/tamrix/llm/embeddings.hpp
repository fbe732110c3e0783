// Embeddings: the per-call options of LlmClient::embed, the request bodies
// of the four embedding dialects and the readers of their answers.
//
//   provider                 default model            URL from the base
//   OpenAI, Mistral, Cohere  text-embedding-3-small   {base}/embeddings
//   Google                   text-embedding-004       {base}/models/{model}:batchEmbedContents?key={key}
//   Ollama                   nomic-embed-text         trim_v1_suffix({base})/api/embed
//   HuggingFace              (required)               {base}/pipeline/feature-extraction/{model}
//
// Anthropic, Perplexity, Docker and DeepSeek have no embeddings. Bodies
// are key-ordered JSON maps. The OpenAI reader fails with a bare text, the
// Google (google_wire.hpp), Ollama and HuggingFace ones with AgentError
// Serialization ("serialization error: ..."). Pure functions, safe on any
// thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "core/value/value.hpp"
#include "tamrix/error/agent_error.hpp"
#include "tamrix/llm/llm_provider.hpp"

namespace quorvel::tamrix::llm {

struct EmbedOptions {
  LlmProvider provider = LlmProvider::OpenAI;
  // Unset: the provider's default (HuggingFace has none).
  std::optional<std::string> model;
  // Requested vector length (OpenAI-compatible and Google only).
  std::optional<std::uint32_t> dimensions;
  // End-user identifier (OpenAI-compatible only).
  std::optional<std::string> user;
  // Replace the client's key and base URL for this call.
  std::optional<std::string> api_key;
  std::optional<std::string> base_url;
};

// {"dimensions"?, "input": [texts], "model", "user"?}.
core::ValueMap openai_embed_body(std::string_view model, const std::vector<std::string>& texts,
                                 std::optional<std::uint32_t> dimensions, const std::optional<std::string>& user);
// {"input": [texts], "model"}.
core::ValueMap ollama_embed_body(std::string_view model, const std::vector<std::string>& texts);
// {"inputs": [texts]}.
core::ValueMap huggingface_embed_body(const std::vector<std::string>& texts);

// "data" elements with a non-negative integer "index" and an "embedding"
// array, stably sorted by index; errors: the JSON reader's "<reason> at
// line L column C", "missing 'data' array in OpenAI embeddings response".
Result<std::vector<std::vector<double>>, std::string> parse_openai_embed_response(std::string_view body);
// "embeddings": arrays of numbers; errors "missing 'embeddings' array in
// Ollama response", "embedding element is not an array in Ollama
// response", "embedding value is not a number in Ollama response".
Result<std::vector<std::vector<double>>, AgentError> parse_ollama_embed_response(std::string_view body);
// A root array of arrays of numbers, or of objects with an "embedding"
// array (a Text Embeddings Inference server); errors "unexpected embedding
// response format from HuggingFace", "embedding element is not an array",
// "missing 'embedding' field in TEI response object", "embedding value is
// not a number".
Result<std::vector<std::vector<double>>, AgentError> parse_huggingface_embed_response(std::string_view body);

// The query pair ("key", key) of a Google request.
std::pair<std::string, std::string> google_api_key_param(std::string_view key);
// `base_url` with every trailing "/v1" removed.
std::string trim_v1_suffix(std::string_view base_url);

}  // namespace quorvel::tamrix::llm
