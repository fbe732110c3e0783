// Model listing: the record LlmClient::list_models gives per model, and the
// readers of one entry of each listing dialect.
//
//   OpenAI, Mistral, Perplexity, Docker, DeepSeek: GET {base}/models, "data"
//   Ollama: GET trim_v1_suffix({base})/api/tags, "models", no credential
//
// Pure functions, safe on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/value/value.hpp"

namespace quorvel::tamrix::llm {

struct ModelInfo {
  std::string id;
  // The provider's display name.
  std::string provider;
  // The listing's "created" when it is a signed 64-bit integer.
  std::optional<std::int64_t> created;
  friend bool operator==(const ModelInfo&, const ModelInfo&) = default;
};

// An object with a string "id"; nothing otherwise.
std::optional<ModelInfo> read_openai_model_entry(const core::Value& entry, std::string_view provider);
// An object with a string "name" (the id), provider "Ollama"; nothing
// otherwise.
std::optional<ModelInfo> read_ollama_model_entry(const core::Value& entry);

}  // namespace quorvel::tamrix::llm
