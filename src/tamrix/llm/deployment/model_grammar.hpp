// ModelGrammar: which model ids a caller may ask a deployment for, and how
// an id (or a short alias) resolves to the id sent, before any request is
// built. A string that breaks the grammar never reaches the network, and
// refusals never echo it: they carry its byte length and fingerprint, or
// only the grammar's name.
//
//   auto g = model_grammar("bedrock_claude");
//   g->resolve("claude-sonnet-4-6")->model   // "anthropic.claude-sonnet-4-6-v1:0"
//   g->resolve("gpt-4o")     -> "caller_model is not valid for grammar 'bedrock_claude'"
//   g->resolve("meta/../x")  -> "caller_model failed validation (length 9, fingerprint ...)"
//
// Grammars hold no state; one shared instance of each name serves every
// deployment of its family and may be used from any thread at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/error_skeleton.hpp"
#include "common/result.hpp"

namespace quorvel::tamrix::deployment {

// How the OpenAI body treats reasoning models: `Yes` sends only the model,
// the messages and the output limit; `Auto` lets the body builder decide
// from the model id.
enum class ReasoningMode : std::uint8_t { No, Yes, Auto };

// A caller's model id resolved by a grammar, with the hints the request
// builders read.
struct ResolvedModel {
  std::string model;
  // Appended to every attempt's request.
  std::vector<std::pair<std::string, std::string>> extra_headers;
  // The two reasoning-model hints; only "azure_openai" sets them.
  ReasoningMode reasoning = ReasoningMode::Auto;
  bool use_max_completion_tokens = false;
  // The id names Claude Opus 4.8, whose bodies leave out a temperature of
  // 0 or below.
  bool opus_4_8_hint = false;
};

struct ModelGrammarErrorKinds {
  enum class Kind : std::uint8_t { InvalidCallerModel, NotValidForGrammar };
  struct InvalidCallerModel {
    std::size_t length = 0;
    std::string fingerprint;
    friend bool operator==(const InvalidCallerModel&, const InvalidCallerModel&) = default;
  };
  struct NotValidForGrammar {
    std::string_view grammar;
    friend bool operator==(const NotValidForGrammar&, const NotValidForGrammar&) = default;
  };
  using Detail = std::variant<InvalidCallerModel, NotValidForGrammar>;
  static constexpr std::string_view kKindNames[] = {"InvalidCallerModel", "NotValidForGrammar"};
};

class ModelGrammarError : public common::ErrorBase<ModelGrammarErrorKinds> {
 public:
  // "caller_model failed validation (length N, fingerprint F)": the id
  // itself is never kept.
  static ModelGrammarError invalid_caller_model(std::string_view model);
  // "caller_model is not valid for grammar '<grammar>'" (a grammar's static name).
  static ModelGrammarError not_valid_for_grammar(std::string_view grammar) {
    return ModelGrammarError(NotValidForGrammar{grammar});
  }

  std::string to_string() const;

 private:
  using ErrorBase::ErrorBase;
};

class ModelGrammar {
 public:
  virtual ~ModelGrammar() = default;
  // The resolution of `model`, or the refusal.
  virtual Result<ResolvedModel, ModelGrammarError> resolve(std::string_view model) const = 0;
  // The grammar's name, e.g. "openai_chat"; a static text.
  virtual std::string_view name() const noexcept = 0;
  // True only for "vertex_endpoint": the deployment serves whatever model
  // its endpoint hosts, so routing never picks it by the request's model id.
  virtual bool is_endpoint_bound() const noexcept = 0;
};

// The pattern check every grammar runs first: the whole id matches
// "^[a-zA-Z0-9._:/@-]{1,256}$"; else InvalidCallerModel.
Result<void, ModelGrammarError> check_caller_model(std::string_view model);
// The stricter form of the catalogue grammars: the pattern check, then no
// "/"-separated segment exactly ".."; else InvalidCallerModel.
Result<void, ModelGrammarError> validate_caller_model(std::string_view model);

// The shared grammar of `name`, or null for a name no deployment carries:
// "openai_chat", "google_generate_content", "cohere_generate",
// "mistral_chat", "ollama_native", "huggingface_inference" and
// "vertex_endpoint" accept any id passing the pattern, unchanged;
// "anthropic_messages" too, with the Opus 4.8 hint for ids starting
// "claude-opus-4-8"; "azure_openai" resolves by azure_openai_resolve_model
// (llm/wire_dispatch.hpp); "bedrock_claude", "bedrock_llama",
// "bedrock_titan", "bedrock_mistral", "bedrock_cohere", "vertex_gemini" and
// "vertex_claude" run the stricter check, then map an exact alias to its
// canonical id or keep an id with one of the family's prefixes (the Claude
// ones hint Opus 4.8 for ids containing "claude-opus-4-8"), else
// NotValidForGrammar; "vertex_maas" takes ids passing the pattern that
// hold a "/", are longer than 4 bytes, do not start "publishers/" and end
// "-maas" or start "meta/", "mistralai/", "ai21/" or "qwen/".
std::shared_ptr<const ModelGrammar> model_grammar(std::string_view name);

}  // namespace quorvel::tamrix::deployment
