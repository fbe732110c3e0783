// ModelGrammar: which model ids a caller may ask a deployment for, and how
// an id is resolved before a request is built. A string that breaks the
// grammar never reaches the network, and refusals never echo it: they
// carry its byte length and fingerprint.
//
//   auto g = open_model_grammar("anthropic_messages");
//   auto r = g->resolve("claude-opus-4-8-20260101");   // threshold 0.0
//   g->resolve("bad id")  -> "caller_model failed validation (length 6, fingerprint 1a2b3c4d)"
//
// Grammars hold no state; one shared instance of each serves every
// deployment of its family and may be used from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error_skeleton.hpp"
#include "common/result.hpp"

namespace quorvel::tamrix::deployment {

// How the OpenAI body treats reasoning models: `Yes` sends only the model,
// the messages and the output limit; `Auto` lets the body builder decide
// from the model id.
enum class ReasoningMode : std::uint8_t { No, Yes, Auto };

// A caller's model id resolved by a grammar, with the request hints the
// body builders read.
struct ResolvedModel {
  std::string model;
  // Appended to every attempt's request.
  std::vector<std::pair<std::string, std::string>> extra_headers;
  ReasoningMode reasoning = ReasoningMode::Auto;
  bool use_max_completion_tokens = false;
  // The model's temperature ceiling, when it has one.
  std::optional<float> temperature_threshold;
};

struct ModelGrammarErrorKinds {
  enum class Kind : std::uint8_t { InvalidCallerModel, NotValidForGrammar };
  static constexpr common::KindText<Kind> kTexts[] = {
      {Kind::InvalidCallerModel, "InvalidCallerModel", "caller_model failed validation ("},
      {Kind::NotValidForGrammar, "NotValidForGrammar", "caller_model is not valid for grammar '", "'"},
  };
};

class ModelGrammarError : public common::MessageError<ModelGrammarErrorKinds> {
 public:
  // "caller_model failed validation (length N, fingerprint F)": the id
  // itself is never kept.
  static ModelGrammarError invalid_caller_model(std::string_view model);
  static ModelGrammarError not_valid_for_grammar(std::string grammar) {
    return ModelGrammarError(Kind::NotValidForGrammar, std::move(grammar));
  }

 private:
  using MessageError::MessageError;
};

class ModelGrammar {
 public:
  virtual ~ModelGrammar() = default;
  // The resolution of `model`, or the refusal.
  virtual Result<ResolvedModel, ModelGrammarError> resolve(std::string_view model) const = 0;
  // The grammar's name, e.g. "openai_chat".
  virtual std::string_view name() const noexcept = 0;
  // True when the deployment serves whatever model its endpoint hosts, so
  // routing must not pick it by the request's model id ("vertex_endpoint").
  virtual bool is_endpoint_bound() const noexcept = 0;
};

// The check every grammar runs first: the whole id matches
// "^[a-zA-Z0-9._:/@-]{1,256}$".
bool matches_caller_model_pattern(std::string_view model);

// The fingerprint refusals print in place of a model id: the low 32 bits
// of FNV-1a 64 over its bytes, as eight lower-case hex digits.
std::string model_id_fingerprint(std::string_view model);

// The grammars that accept every id passing the pattern unchanged, with
// reasoning mode Auto: "openai_chat", "google_generate_content",
// "cohere_generate", "mistral_chat", "ollama_native",
// "huggingface_inference", "vertex_endpoint" (endpoint-bound), and
// "anthropic_messages", which gives the temperature threshold 0.0 for ids
// beginning "claude-opus-4-8". Null for any other name.
std::shared_ptr<const ModelGrammar> open_model_grammar(std::string_view name);

}  // namespace quorvel::tamrix::deployment
