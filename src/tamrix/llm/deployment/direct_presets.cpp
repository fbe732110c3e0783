// The direct provider presets: fixed, caller-URL and from-environment.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "common/log.hpp"
#include "tamrix/llm/deployment/endpoint_guard.hpp"
#include "tamrix/llm/deployment/env_text.hpp"
#include "tamrix/llm/deployment/presets.hpp"

namespace quorvel::tamrix::deployment {

namespace {

// The credential a keyed form of a provider attaches.
enum class KeyStyle : std::uint8_t { Bearer, XGoogApiKey, Anthropic };

// One provider's fixed row: the only place the public hosts are written.
struct ProviderRow {
  // Default preset name; the *_compatible and from-environment builders put their own in its
  // place.
  std::string_view preset;
  // Also compared as plain text by openai_compatible_from_env(), so the spelling matters, down to
  // a trailing slash.
  std::string_view url;
  WireProtocol wire;
  std::string_view grammar;
  // Takes effect only when a key is given; without one the deployment gets static_none() whatever
  // stands here.
  KeyStyle key;
  // Printed to stderr just before the abort when `url` fails its guard.
  std::string_view defect;
  // Chooses the guard: ssrf_guard_endpoint() when true, guard_and_parse_endpoint() otherwise. It
  // also keeps the row out of the from-environment endpoints.
  bool loopback;
};

// The values index kProviders and the parsed URL tables, so the order here must match the order of
// the rows. kProviderCount has to stay last because it sizes those arrays.
enum Provider : std::size_t {
  kOpenAi,
  kAnthropic,
  kGoogle,
  kGroq,
  kTogether,
  kFireworks,
  kOpenRouter,
  kDeepSeek,
  kPerplexity,
  kMistral,
  kCohere,
  kHuggingFace,
  kHuggingFaceRouter,
  kOllama,
  kDocker,
  kProviderCount,
};

// Add a row at the same position as its enumerator. Too many rows fail to compile, but a missing
// one compiles and leaves the last element with empty fields, which fixed_url() would then try to
// parse.
constexpr std::array<ProviderRow, kProviderCount> kProviders = {{
    {"openai", "https://api.openai.com/v1", WireProtocol::OpenAiChat, "openai_chat", KeyStyle::Bearer,
     "hardcoded OpenAI endpoint must pass SSRF guard", false},
    {"anthropic", "https://api.anthropic.com", WireProtocol::AnthropicMessages, "anthropic_messages",
     KeyStyle::Anthropic, "hardcoded Anthropic endpoint must pass SSRF guard", false},
    {"google", "https://generativelanguage.googleapis.com/v1beta", WireProtocol::GoogleGenerateContent,
     "google_generate_content", KeyStyle::XGoogApiKey, "hardcoded Google endpoint must pass SSRF guard", false},
    {"groq", "https://api.groq.com/openai/v1", WireProtocol::OpenAiChat, "openai_chat", KeyStyle::Bearer,
     "hardcoded Groq endpoint must pass SSRF guard", false},
    {"together", "https://api.together.xyz/v1", WireProtocol::OpenAiChat, "openai_chat", KeyStyle::Bearer,
     "hardcoded Together endpoint must pass SSRF guard", false},
    {"fireworks", "https://api.fireworks.ai/inference/v1", WireProtocol::OpenAiChat, "openai_chat", KeyStyle::Bearer,
     "hardcoded Fireworks endpoint must pass SSRF guard", false},
    {"openrouter", "https://openrouter.ai/api/v1", WireProtocol::OpenAiChat, "openai_chat", KeyStyle::Bearer,
     "hardcoded OpenRouter endpoint must pass SSRF guard", false},
    {"deepseek", "https://api.deepseek.com/v1", WireProtocol::OpenAiChat, "openai_chat", KeyStyle::Bearer,
     "hardcoded DeepSeek endpoint must pass SSRF guard", false},
    {"perplexity", "https://api.perplexity.ai", WireProtocol::OpenAiChat, "openai_chat", KeyStyle::Bearer,
     "hardcoded Perplexity endpoint must pass SSRF guard", false},
    {"mistral", "https://api.mistral.ai/v1", WireProtocol::MistralChat, "mistral_chat", KeyStyle::Bearer,
     "hardcoded Mistral endpoint must pass SSRF guard", false},
    {"cohere", "https://api.cohere.com/v2", WireProtocol::CohereGenerate, "cohere_generate", KeyStyle::Bearer,
     "hardcoded Cohere endpoint must pass SSRF guard", false},
    {"huggingface", "https://api-inference.huggingface.co", WireProtocol::HuggingFaceInference, "huggingface_inference",
     KeyStyle::Bearer, "hardcoded HuggingFace endpoint must pass SSRF guard", false},
    {"huggingface_chat", "https://router.huggingface.co/v1", WireProtocol::OpenAiChat, "openai_chat", KeyStyle::Bearer,
     "hardcoded HuggingFace router endpoint must pass SSRF guard", false},
    {"ollama", "http://localhost:11434/v1", WireProtocol::OllamaNative, "ollama_native", KeyStyle::Bearer,
     "hardcoded Ollama default URL must pass loopback SSRF guard", true},
    {"docker_model_runner", "http://localhost:12434/engines/llama.cpp/v1", WireProtocol::OpenAiChat, "openai_chat",
     KeyStyle::Bearer, "hardcoded Docker Model Runner URL must pass loopback SSRF guard", true},
}};

// A separate text from the rows' own, so that the message shows whether the from-environment path
// or a fixed preset met the bad URL.
constexpr std::string_view kCanonicalDefect = "hardcoded canonical from_env endpoint must pass SSRF guard";

// The fixed endpoints, guarded and parsed once; read-only afterwards.
const net::Url& fixed_url(Provider p) {
  // A function-local static is initialised once, on the first call, even with several threads.
  // That first call guards all the rows, so one bad row aborts the process whichever provider was
  // asked for.
  static const std::array<net::Url, kProviderCount> urls = [] {
    std::array<net::Url, kProviderCount> out;
    for (std::size_t i = 0; i < kProviderCount; ++i) {
      out[i] = fixed_endpoint(kProviders[i].url, kProviders[i].defect, kProviders[i].loopback);
    }
    return out;
  }();
  return urls[p];
}

// Maps a style to the strategy that carries the key. Bearer leaves the switch and shares the final
// return, which also gives the function a result on every path.
std::shared_ptr<const AuthStrategy> key_strategy(KeyStyle style, std::string key) {
  switch (style) {
    case KeyStyle::Anthropic: return AnthropicApiKeyAuth::make(std::move(key));
    case KeyStyle::XGoogApiKey: return ApiKeyAuth::make(std::move(key), ApiKeyPlacement::XGoogApiKey);
    case KeyStyle::Bearer: break;
  }
  return ApiKeyAuth::make(std::move(key), ApiKeyPlacement::Bearer);
}

// `preset` is passed apart from the row because a deployment may carry a different name from its
// provider. The URL must already be guarded.
LlmDeployment assemble(std::string_view preset, net::Url url, const ProviderRow& row,
                       std::shared_ptr<const AuthStrategy> auth) {
  LlmDeployment d;
  d.endpoint.base_url = std::move(url);
  d.preset = preset;
  d.auth = std::move(auth);
  d.grammar = model_grammar(row.grammar);
  d.wire = row.wire;
  return d;
}

// Cannot fail, since the URL comes from the checked table. nullopt means no credential, while an
// empty string still counts as a key and is given to the strategy. Passing fixed_url(p) by value
// copies it, so the deployment never shares the static entry.
LlmDeployment fixed(Provider p, std::optional<std::string> key) {
  const ProviderRow& row = kProviders[p];
  auto auth = key ? key_strategy(row.key, std::move(*key)) : static_none();
  return assemble(row.preset, fixed_url(p), row, std::move(auth));
}

// Like fixed(), but the URL comes from the caller and a refusal is returned, not fatal. The
// provider still supplies wire, grammar and key style.
Result<LlmDeployment, DeploymentError> caller_url(Provider p, std::string_view base_url,
                                                  std::optional<std::string> key) {
  const ProviderRow& row = kProviders[p];
  // The row picks the guard, so the Ollama and Docker builders accept what ssrf_guard_endpoint()
  // accepts, and the *_compatible builders what guard_and_parse_endpoint() accepts.
  auto url = row.loopback ? ssrf_guard_endpoint(base_url) : guard_and_parse_endpoint(base_url);
  if (!url) return Err(DeploymentError::endpoint(url.error()));
  auto auth = key ? key_strategy(row.key, std::move(*key)) : static_none();
  return assemble(row.preset, std::move(*url), row, std::move(auth));
}

// The from-environment builders' table: preset, prefix, the provider whose
// canonical endpoint and dialect they take, and the strategy they attach.
struct FromEnvRow {
  std::string_view preset;
  // Written without the underscore, which the suffixes bring: ANTHROPIC leads to
  // ANTHROPIC_BASE_URL, ANTHROPIC_API_KEY and ANTHROPIC_MODEL.
  std::string_view prefix;
  Provider provider;
  // Used in place of the provider row's own `key`, so the two should be kept in step.
  KeyStyle key;
};

constexpr FromEnvRow kAnthropicFromEnv{"anthropic_from_env", "ANTHROPIC", kAnthropic, KeyStyle::Anthropic};
constexpr FromEnvRow kGoogleFromEnv{"google_from_env", "GOOGLE", kGoogle, KeyStyle::XGoogApiKey};
constexpr FromEnvRow kCohereFromEnv{"cohere_from_env", "COHERE", kCohere, KeyStyle::Bearer};
constexpr FromEnvRow kMistralFromEnv{"mistral_from_env", "MISTRAL", kMistral, KeyStyle::Bearer};
constexpr FromEnvRow kHuggingFaceFromEnv{"huggingface_from_env", "HUGGINGFACE", kHuggingFace, KeyStyle::Bearer};

std::string variable(std::string_view prefix, std::string_view suffix) {
  std::string name;
  name.reserve(prefix.size() + suffix.size());
  return name.append(prefix).append(suffix);
}

// Tests the level first, so no message is built when warnings are off. The prefix goes between the
// two texts, as in "...api_key_unset: GROQ" + "_API_KEY unset; ...". Only the variable's name is
// logged, not its value.
void warn_prefix(std::string_view prefix, std::string_view before, std::string_view after) {
  if (!common::log::enabled(common::log::Level::Warn)) return;
  std::string message(before);
  message.append(prefix).append(after);
  common::log::warn(kPresetsTarget, message, {{"env_prefix", std::string(prefix)}});
}

// The three steps over a canonical endpoint. `canonical` is already guarded.
LlmDeployment from_env_steps(std::string_view preset, std::string_view prefix, const net::Url& canonical,
                             WireProtocol wire, std::string_view grammar, KeyStyle style) {
  // Reads base URL, key and model in turn. None of them is required: a bad URL or a missing key
  // gives a warning and the deployment is still built, which is why there is no Result.
  std::string name = variable(prefix, "_BASE_URL");
  // Works on a copy, because `canonical` may refer to the static table shared by all calls.
  net::Url url = canonical;
  if (auto base = env_text(name)) {
    if (auto parsed = guard_and_parse_endpoint(*base)) {
      url = std::move(*parsed);
    } else {
      // `url` still holds the canonical endpoint here, so a refused override changes nothing but
      // the log.
      warn_prefix(prefix, "llm.deployment.from_env.base_url_override_rejected: ",
                  "_BASE_URL failed the SSRF guard; using the canonical endpoint");
    }
  }
  std::optional<std::string> key;
  name = variable(prefix, "_API_KEY");
  key = env_text(name);
  // The fallback depends on the key style, not on the prefix, and is read only when the prefixed
  // variable gave nothing: GOOGLE_API_KEY wins when both are set.
  if (!key && style == KeyStyle::XGoogApiKey) key = env_text("GEMINI_API_KEY");
  std::shared_ptr<const AuthStrategy> auth;
  if (key) {
    auth = key_strategy(style, std::move(*key));
  } else {
    warn_prefix(prefix, "llm.deployment.from_env.api_key_unset: ",
                "_API_KEY unset; deployment built with no credential (static_none)");
    auth = static_none();
  }
  LlmDeployment d;
  d.endpoint.base_url = std::move(url);
  d.preset = preset;
  d.auth = std::move(auth);
  d.grammar = model_grammar(grammar);
  d.wire = wire;
  name = variable(prefix, "_MODEL");
  // Stays without a value when the variable gives nothing; no default model is chosen here.
  d.model = env_text(name);
  return d;
}

// The canonical endpoints of the from-environment presets: the providers'
// fixed ones, checked once under the from-environment defect text.
const net::Url& canonical(Provider p) {
  // Built once like the table in fixed_url(), but under the from-environment text. Loopback rows
  // are skipped and keep a default-constructed Url, so kOllama and kDocker must not be asked for
  // here.
  static const std::array<net::Url, kProviderCount> urls = [] {
    std::array<net::Url, kProviderCount> out;
    for (std::size_t i = 0; i < kProviderCount; ++i) {
      if (!kProviders[i].loopback) out[i] = fixed_endpoint(kProviders[i].url, kCanonicalDefect, false);
    }
    return out;
  }();
  return urls[p];
}

// Wire and grammar come from the provider row; names and key style come from the from-environment
// row.
LlmDeployment from_env(const FromEnvRow& row) {
  const ProviderRow& provider = kProviders[row.provider];
  return from_env_steps(row.preset, row.prefix, canonical(row.provider), provider.wire, provider.grammar, row.key);
}

}  // namespace

// Ends the process when the URL is refused, so it suits only URLs fixed in the program. Input
// known only at run time needs a builder that returns a Result, such as openai_compatible().
net::Url fixed_endpoint(std::string_view url, std::string_view defect, bool loopback) {
  auto parsed = loopback ? ssrf_guard_endpoint(url) : guard_and_parse_endpoint(url);
  if (!parsed) {
    // A string_view need not end in a null byte, so the length is passed along, as the int that
    // "%.*s" requires.
    std::fprintf(stderr, "%.*s\n", static_cast<int>(defect.size()), defect.data());
    // abort() need not flush streams, so the text is pushed out first.
    std::fflush(stderr);
    std::abort();
  }
  return std::move(*parsed);
}

// In these pairs the plain form attaches static_none() and the _with_key form attaches the key in
// the style of the provider's row.
LlmDeployment openai() { return fixed(kOpenAi, std::nullopt); }
LlmDeployment openai_with_key(std::string key) { return fixed(kOpenAi, std::move(key)); }
LlmDeployment anthropic() { return fixed(kAnthropic, std::nullopt); }
LlmDeployment anthropic_with_key(std::string key) { return fixed(kAnthropic, std::move(key)); }
LlmDeployment google() { return fixed(kGoogle, std::nullopt); }
LlmDeployment google_with_key(std::string key) { return fixed(kGoogle, std::move(key)); }
LlmDeployment groq() { return fixed(kGroq, std::nullopt); }
LlmDeployment groq_with_key(std::string key) { return fixed(kGroq, std::move(key)); }
LlmDeployment together() { return fixed(kTogether, std::nullopt); }
LlmDeployment together_with_key(std::string key) { return fixed(kTogether, std::move(key)); }
LlmDeployment fireworks() { return fixed(kFireworks, std::nullopt); }
LlmDeployment fireworks_with_key(std::string key) { return fixed(kFireworks, std::move(key)); }
LlmDeployment openrouter() { return fixed(kOpenRouter, std::nullopt); }
LlmDeployment openrouter_with_key(std::string key) { return fixed(kOpenRouter, std::move(key)); }
LlmDeployment deepseek() { return fixed(kDeepSeek, std::nullopt); }
LlmDeployment deepseek_with_key(std::string key) { return fixed(kDeepSeek, std::move(key)); }
LlmDeployment perplexity() { return fixed(kPerplexity, std::nullopt); }
LlmDeployment mistral() { return fixed(kMistral, std::nullopt); }
LlmDeployment cohere() { return fixed(kCohere, std::nullopt); }
LlmDeployment huggingface() { return fixed(kHuggingFace, std::nullopt); }
LlmDeployment huggingface_chat() { return fixed(kHuggingFaceRouter, std::nullopt); }
LlmDeployment ollama_default() { return fixed(kOllama, std::nullopt); }
LlmDeployment docker_model_runner() { return fixed(kDocker, std::nullopt); }

Result<LlmDeployment, DeploymentError> openai_compatible(std::string_view base_url, std::string api_key) {
  QV_TRY_ASSIGN(auto d, caller_url(kOpenAi, base_url, std::move(api_key)));
  // caller_url() has put "openai" here, so the name is replaced after it succeeds.
  d.preset = "openai_compatible";
  return d;
}

// Gets the Anthropic wire, grammar and key strategy together with the caller's URL, so the server
// must speak that dialect.
Result<LlmDeployment, DeploymentError> anthropic_compatible(std::string_view base_url, std::string api_key) {
  QV_TRY_ASSIGN(auto d, caller_url(kAnthropic, base_url, std::move(api_key)));
  d.preset = "anthropic_compatible";
  return d;
}

// Attaches no credential; a server that wants a key has to be reached through openai_compatible().
Result<LlmDeployment, DeploymentError> ollama(std::string_view base_url) {
  return caller_url(kOllama, base_url, std::nullopt);
}

Result<LlmDeployment, DeploymentError> docker_model_runner_with_url(std::string_view base_url) {
  return caller_url(kDocker, base_url, std::nullopt);
}

// `canonical_url` must be a URL known to pass the guard: a refused one aborts the process, whereas
// a refused override from the environment only gives a warning.
LlmDeployment openai_compatible_from_env(std::string_view preset, std::string_view prefix,
                                         std::string_view canonical_url) {
  for (std::size_t i = 0; i < kProviderCount; ++i) {
    if (!kProviders[i].loopback && kProviders[i].url == canonical_url) {
      return from_env_steps(preset, prefix, canonical(static_cast<Provider>(i)), WireProtocol::OpenAiChat,
                            "openai_chat", KeyStyle::Bearer);
    }
  }
  // Guarded and parsed again on each call, since unknown URLs are not cached.
  const net::Url url = fixed_endpoint(canonical_url, kCanonicalDefect, false);
  return from_env_steps(preset, prefix, url, WireProtocol::OpenAiChat, "openai_chat", KeyStyle::Bearer);
}

// This builder and the six after it pass the row's own text, so the loop above finds it and no URL
// is parsed anew.
LlmDeployment openai_from_env() {
  return openai_compatible_from_env("openai_from_env", "OPENAI", kProviders[kOpenAi].url);
}
LlmDeployment groq_from_env() { return openai_compatible_from_env("groq_from_env", "GROQ", kProviders[kGroq].url); }
LlmDeployment together_from_env() {
  return openai_compatible_from_env("together_from_env", "TOGETHER", kProviders[kTogether].url);
}
LlmDeployment fireworks_from_env() {
  return openai_compatible_from_env("fireworks_from_env", "FIREWORKS", kProviders[kFireworks].url);
}
LlmDeployment openrouter_from_env() {
  return openai_compatible_from_env("openrouter_from_env", "OPENROUTER", kProviders[kOpenRouter].url);
}
LlmDeployment perplexity_from_env() {
  return openai_compatible_from_env("perplexity_from_env", "PERPLEXITY", kProviders[kPerplexity].url);
}
LlmDeployment deepseek_from_env() {
  return openai_compatible_from_env("deepseek_from_env", "DEEPSEEK", kProviders[kDeepSeek].url);
}
// These five go through from_env() because their provider rows use wires other than OpenAiChat,
// which openai_compatible_from_env() would impose.
LlmDeployment anthropic_from_env() { return from_env(kAnthropicFromEnv); }
LlmDeployment google_from_env() { return from_env(kGoogleFromEnv); }
LlmDeployment cohere_from_env() { return from_env(kCohereFromEnv); }
LlmDeployment mistral_from_env() { return from_env(kMistralFromEnv); }
// Uses the inference host's row, not the router row behind huggingface_chat().
LlmDeployment huggingface_from_env() { return from_env(kHuggingFaceFromEnv); }

}  // namespace quorvel::tamrix::deployment
