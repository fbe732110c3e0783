/*
 * Checks a caller's model id against one compiled pattern and hands it back unchanged, adding at
 * most a temperature threshold. open_model_grammar looks a grammar up in a table built on first
 * use. The grammar's resolve relies on matches_caller_model_pattern and turns a mismatch into an
 * error made from the id's length and fingerprint.
 */
#include "tamrix/deployment/model_grammar.hpp"

#include <re2/re2.h>

#include <array>

#include "common/hash.hpp"
#include "common/regex/pattern_cache.hpp"

namespace quorvel::tamrix::deployment {

namespace {

// An empty id fails, and so does one of 257 characters. The set is ASCII only, so characters and
// bytes count alike.
constexpr std::string_view kCallerModelPattern = "^[a-zA-Z0-9._:/@-]{1,256}$";
constexpr std::string_view kOpus48Prefix = "claude-opus-4-8";

// Compiled on the first call and kept for the life of the program. The cache is local to the
// initialiser and gone once it returns, so the entry moved out of it is what later calls use.
const common::regex::PatternCache::Compiled& caller_model_regex() {
  static const common::regex::PatternCache::Compiled compiled = [] {
    common::regex::PatternCache cache({.capacity = 1});
    auto entry = cache.get(kCallerModelPattern);
    return std::get<common::regex::PatternCache::Compiled>(std::move(entry));
  }();
  return compiled;
}

class OpenGrammar final : public ModelGrammar {
 public:
  OpenGrammar(std::string_view name, bool endpoint_bound, bool opus_threshold)
      : name_(name), endpoint_bound_(endpoint_bound), opus_threshold_(opus_threshold) {}

  Result<ResolvedModel, ModelGrammarError> resolve(std::string_view model) const override {
    if (!matches_caller_model_pattern(model)) return Err(ModelGrammarError::invalid_caller_model(model));
    ResolvedModel resolved;
    resolved.model = std::string(model);
    // Other ids leave the threshold empty, which is not the same as 0.0: empty means the model has
    // no ceiling.
    if (opus_threshold_ && model.starts_with(kOpus48Prefix)) resolved.temperature_threshold = 0.0F;
    return resolved;
  }
  std::string_view name() const noexcept override { return name_; }
  bool is_endpoint_bound() const noexcept override { return endpoint_bound_; }

 private:
  // A view, not a copy. It stays valid because open_model_grammar passes string literals.
  std::string_view name_;
  bool endpoint_bound_;
  bool opus_threshold_;
};

}  // namespace

ModelGrammarError ModelGrammarError::invalid_caller_model(std::string_view model) {
  // The closing parenthesis pairs with the one that ends this kind's text in kTexts.
  return ModelGrammarError(Kind::InvalidCallerModel, "length " + std::to_string(model.size()) + ", fingerprint " +
                                                         model_id_fingerprint(model) + ")");
}

std::string model_id_fingerprint(std::string_view model) {
  return common::hex16(common::fnv1a64(model)).substr(8);
}

bool matches_caller_model_pattern(std::string_view model) {
  // The explicit length keeps an embedded zero byte in the match, where the pattern refuses it.
  return RE2::FullMatch(re2::StringPiece(model.data(), model.size()), *caller_model_regex());
}

std::shared_ptr<const ModelGrammar> open_model_grammar(std::string_view name) {
  // One shared instance per name, made once.
  static const auto grammars = [] {
    constexpr std::array<std::string_view, 8> names = {
        "openai_chat",   "anthropic_messages",    "google_generate_content", "cohere_generate",
        "mistral_chat",  "ollama_native",         "huggingface_inference",   "vertex_endpoint"};
    std::array<std::shared_ptr<const ModelGrammar>, names.size()> made;
    for (std::size_t i = 0; i < names.size(); ++i) {
      made[i] = std::make_shared<OpenGrammar>(names[i], names[i] == "vertex_endpoint",
                                              names[i] == "anthropic_messages");
    }
    // Both arrays share one index, so the lookup below finds a name and returns the grammar in the
    // same slot.
    return std::pair{names, made};
  }();
  for (std::size_t i = 0; i < grammars.first.size(); ++i) {
    if (grammars.first[i] == name) return grammars.second[i];
  }
  return nullptr;
}

}  // namespace quorvel::tamrix::deployment
