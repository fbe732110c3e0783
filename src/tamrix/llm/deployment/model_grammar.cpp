/*
 * Turns a caller's model id into the id to send, or into a refusal. Each grammar name has one row
 * in a table, and the row's rule selects how TableGrammar resolves ids: pass them through, look up
 * aliases and prefixes, or hand them to the Azure resolver. model_grammar builds one object per
 * row on first use and finds it again by name. The rows have static storage, which the grammar
 * objects rely on because they keep references to them.
 */
#include "tamrix/llm/deployment/model_grammar.hpp"

#include <algorithm>
#include <array>
#include <span>

#include "tamrix/error/value_fingerprint.hpp"
#include "tamrix/llm/deployment/identifier_grammars.hpp"
#include "tamrix/llm/wire_dispatch.hpp"

namespace quorvel::tamrix::deployment {

namespace {

enum class Rule : std::uint8_t { Open, Anthropic, Catalogue, VertexMaas, AzureOpenAi };

struct Alias {
  std::string_view alias;
  std::string_view canonical;
};

// An empty alias or prefix span matches nothing, so a Catalogue row without aliases accepts ids by
// prefix alone.
struct GrammarRow {
  std::string_view name;
  Rule rule;
  std::span<const Alias> aliases = {};
  std::span<const std::string_view> prefixes = {};
  // Catalogue grammars of Claude ids hint Opus 4.8 by containment.
  bool opus_by_containment = false;
};

// The anthropic_messages grammar looks for this at the start of the id, the Claude catalogues
// anywhere in it, since their ids can carry text in front, as in "us.anthropic.claude-opus-4-8".
constexpr std::string_view kOpus48 = "claude-opus-4-8";

// Aliases match the whole id, case included. The canonical id is sent as written here, with no
// further pattern or prefix check, so each entry must be correct in itself.
constexpr Alias kBedrockClaudeAliases[] = {
    {"claude-opus-4-5", "anthropic.claude-opus-4-5-v1:0"},
    {"claude-sonnet-4-6", "anthropic.claude-sonnet-4-6-v1:0"},
    {"claude-haiku-4-5", "anthropic.claude-haiku-4-5-v1:0"},
};
constexpr Alias kBedrockLlamaAliases[] = {
    {"llama-3-8b", "meta.llama3-8b-instruct-v1:0"},       {"llama-3-70b", "meta.llama3-70b-instruct-v1:0"},
    {"llama-3-1-8b", "meta.llama3-1-8b-instruct-v1:0"},   {"llama-3-1-70b", "meta.llama3-1-70b-instruct-v1:0"},
    {"llama-3-2-11b", "meta.llama3-2-11b-instruct-v1:0"}, {"llama-3-2-90b", "meta.llama3-2-90b-instruct-v1:0"},
};
constexpr Alias kBedrockTitanAliases[] = {
    {"titan-text-lite", "amazon.titan-text-lite-v1"},
    {"titan-text-express", "amazon.titan-text-express-v1"},
    {"titan-text-premier", "amazon.titan-text-premier-v1:0"},
    {"titan-embed-text", "amazon.titan-embed-text-v2:0"},
};
constexpr Alias kBedrockMistralAliases[] = {
    {"mistral-7b", "mistral.mistral-7b-instruct-v0:2"},
    {"mixtral-8x7b", "mistral.mixtral-8x7b-instruct-v0:1"},
    {"mistral-large", "mistral.mistral-large-2402-v1:0"},
    {"mistral-large-2407", "mistral.mistral-large-2407-v1:0"},
};
constexpr Alias kBedrockCohereAliases[] = {
    {"command-r", "cohere.command-r-v1:0"},
    {"command-r-plus", "cohere.command-r-plus-v1:0"},
    {"command-text", "cohere.command-text-v14"},
    {"command-light", "cohere.command-light-text-v14"},
    {"embed-english", "cohere.embed-english-v3"},
    {"embed-multilingual", "cohere.embed-multilingual-v3"},
};
// These aliases also start with "gemini-", a prefix the family accepts. They reach their numbered
// versions only because resolve_catalogue tries aliases before prefixes.
constexpr Alias kVertexGeminiAliases[] = {
    {"gemini-1.5-pro", "gemini-1.5-pro-002"},
    {"gemini-1.5-flash", "gemini-1.5-flash-002"},
    {"gemini-2.0-pro", "gemini-2.0-pro-001"},
    {"gemini-2.0-flash", "gemini-2.0-flash-001"},
};

// Prefixes are compared literally from the first character, so every regional form such as
// "us.anthropic." needs its own entry.
constexpr std::string_view kBedrockClaudePrefixes[] = {"anthropic.", "us.anthropic.", "eu.anthropic.", "ap.anthropic.",
                                                       "global.anthropic."};
constexpr std::string_view kBedrockLlamaPrefixes[] = {"meta.", "us.meta.", "eu.meta.", "ap.meta."};
// Reaches past the vendor name, so other "amazon." ids are refused by this grammar.
constexpr std::string_view kBedrockTitanPrefixes[] = {"amazon.titan"};
constexpr std::string_view kBedrockMistralPrefixes[] = {"mistral.", "us.mistral.", "eu.mistral.", "ap.mistral."};
constexpr std::string_view kBedrockCoherePrefixes[] = {"cohere."};
constexpr std::string_view kVertexGeminiPrefixes[] = {"gemini-", "publishers/google/models/"};
constexpr std::string_view kVertexClaudePrefixes[] = {"claude-", "publishers/anthropic/models/"};
constexpr std::string_view kVertexMaasPrefixes[] = {"meta/", "mistralai/", "ai21/", "qwen/"};

// Names must be unique, as the lookup stops at the first match. Row order is free, because the
// instances are built and found by the same index.
constexpr GrammarRow kGrammars[] = {
    {"openai_chat", Rule::Open},
    {"anthropic_messages", Rule::Anthropic},
    {"google_generate_content", Rule::Open},
    {"cohere_generate", Rule::Open},
    {"mistral_chat", Rule::Open},
    {"ollama_native", Rule::Open},
    {"huggingface_inference", Rule::Open},
    {"vertex_endpoint", Rule::Open},
    {"azure_openai", Rule::AzureOpenAi},
    {"bedrock_claude", Rule::Catalogue, kBedrockClaudeAliases, kBedrockClaudePrefixes, true},
    {"bedrock_llama", Rule::Catalogue, kBedrockLlamaAliases, kBedrockLlamaPrefixes},
    {"bedrock_titan", Rule::Catalogue, kBedrockTitanAliases, kBedrockTitanPrefixes},
    {"bedrock_mistral", Rule::Catalogue, kBedrockMistralAliases, kBedrockMistralPrefixes},
    {"bedrock_cohere", Rule::Catalogue, kBedrockCohereAliases, kBedrockCoherePrefixes},
    {"vertex_gemini", Rule::Catalogue, kVertexGeminiAliases, kVertexGeminiPrefixes},
    {"vertex_claude", Rule::Catalogue, {}, kVertexClaudePrefixes, true},
    {"vertex_maas", Rule::VertexMaas, {}, kVertexMaasPrefixes},
};
constexpr std::size_t kGrammarCount = std::size(kGrammars);

bool has_prefix(std::span<const std::string_view> prefixes, std::string_view model) {
  return std::any_of(prefixes.begin(), prefixes.end(), [&](std::string_view p) { return model.starts_with(p); });
}

// Also used for canonical ids. The headers and the two reasoning hints stay at their defaults,
// leaving the reasoning decision at Auto.
ResolvedModel unchanged(std::string_view model, bool opus) {
  ResolvedModel resolved;
  resolved.model = std::string(model);
  resolved.opus_4_8_hint = opus;
  return resolved;
}

class TableGrammar final : public ModelGrammar {
 public:
  // Keeps a reference, so the row must outlive the grammar; a temporary row would leave it
  // dangling.
  explicit TableGrammar(const GrammarRow& row) : row_(row) {}

  Result<ResolvedModel, ModelGrammarError> resolve(std::string_view model) const override {
    switch (row_.rule) {
      case Rule::Open:
        QV_TRY(check_caller_model(model));
        return unchanged(model, false);
      case Rule::Anthropic:
        QV_TRY(check_caller_model(model));
        return unchanged(model, model.starts_with(kOpus48));
      case Rule::AzureOpenAi:
        // No pattern check runs here first; the id goes to the resolver exactly as the caller gave
        // it.
        return llm::azure_openai_resolve_model(model);
      case Rule::Catalogue:
        return resolve_catalogue(model);
      case Rule::VertexMaas:
        QV_TRY(check_caller_model(model));
        // "meta/llama-x" passes by prefix and "acme/m-maas" by suffix, while "llama-maas" fails
        // for lack of a slash. The "publishers/" test matters for ids ending in "-maas", since
        // none of the prefixes begins that way.
        if (model.starts_with("publishers/") || model.find('/') == std::string_view::npos || model.size() <= 4 ||
            !(model.ends_with("-maas") || has_prefix(row_.prefixes, model))) {
          return Err(ModelGrammarError::not_valid_for_grammar(row_.name));
        }
        return unchanged(model, false);
    }
    // Every enumerator returns above, so this is reached only by a Rule value outside the enum.
    return Err(ModelGrammarError::not_valid_for_grammar(row_.name));
  }
  std::string_view name() const noexcept override { return row_.name; }
  bool is_endpoint_bound() const noexcept override { return row_.name == "vertex_endpoint"; }

 private:
  // The order matters: the strict check runs before any lookup, then exact aliases, then prefixes.
  // With bedrock_llama, "llama-3-8b" becomes "meta.llama3-8b-instruct-v1:0", and
  // "us.meta.llama3-8b-instruct-v1:0" is kept as it is.
  Result<ResolvedModel, ModelGrammarError> resolve_catalogue(std::string_view model) const {
    QV_TRY(validate_caller_model(model));
    const bool opus = row_.opus_by_containment && model.find(kOpus48) != std::string_view::npos;
    for (const Alias& a : row_.aliases) {
      // The hint is taken from the canonical id, not the alias, because the canonical id is the
      // one sent.
      if (a.alias == model) return unchanged(a.canonical, row_.opus_by_containment &&
                                                             a.canonical.find(kOpus48) != std::string_view::npos);
    }
    if (has_prefix(row_.prefixes, model)) return unchanged(model, opus);
    return Err(ModelGrammarError::not_valid_for_grammar(row_.name));
  }

  const GrammarRow& row_;
};

}  // namespace

ModelGrammarError ModelGrammarError::invalid_caller_model(std::string_view model) {
  return ModelGrammarError(InvalidCallerModel{model.size(), value_fingerprint(model)});
}

std::string ModelGrammarError::to_string() const {
  if (const auto* e = get<InvalidCallerModel>()) {
    return "caller_model failed validation (length " + std::to_string(e->length) + ", fingerprint " + e->fingerprint +
           ")";
  }
  std::string out = "caller_model is not valid for grammar '";
  // Dereferenced without a test because the error has just two kinds and the other returned above;
  // a third kind would need its own branch.
  return out.append(get<NotValidForGrammar>()->grammar).append("'");
}

Result<void, ModelGrammarError> check_caller_model(std::string_view model) {
  if (!matches_caller_model_pattern(model)) return Err(ModelGrammarError::invalid_caller_model(model));
  return {};
}

Result<void, ModelGrammarError> validate_caller_model(std::string_view model) {
  QV_TRY(check_caller_model(model));
  // Gives the same error kind as a pattern failure, so a caller cannot tell the two apart.
  if (has_traversal_segment(model)) return Err(ModelGrammarError::invalid_caller_model(model));
  return {};
}

std::shared_ptr<const ModelGrammar> model_grammar(std::string_view name) {
  // One shared instance per name, made once.
  static const auto grammars = [] {
    std::array<std::shared_ptr<const ModelGrammar>, kGrammarCount> made;
    for (std::size_t i = 0; i < kGrammarCount; ++i) made[i] = std::make_shared<TableGrammar>(kGrammars[i]);
    return made;
  }();
  for (std::size_t i = 0; i < kGrammarCount; ++i) {
    if (kGrammars[i].name == name) return grammars[i];
  }
  // An unknown name is not an error here. LlmDeployment::accepts_model treats a null grammar as
  // admitting nothing, but code that calls resolve directly must test for null first.
  return nullptr;
}

}  // namespace quorvel::tamrix::deployment
