#include "tamrix/deployment/llm_deployment_class.hpp"

#include <array>
#include <exception>
#include <optional>
#include <utility>

#include "frame/method_call.hpp"
#include "tamrix/llm/deployment/auth/gcp_credentials.hpp"
#include "tamrix/llm/deployment/auth/token_request.hpp"
#include "tamrix/llm/deployment/presets.hpp"

namespace quorvel::python::tamrix_area {

namespace {

namespace dep = tamrix::deployment;

// Held while the record is looked at; an exception leaving the critical
// section poisons the cell, since the record may then be half moved.
class CellLock {
 public:
  CellLock(std::mutex& mu, bool& poisoned) : lock_(mu), poisoned_(poisoned), unwinding_(std::uncaught_exceptions()) {}
  ~CellLock() {
    if (std::uncaught_exceptions() > unwinding_) poisoned_ = true;
  }
  CellLock(const CellLock&) = delete;
  CellLock& operator=(const CellLock&) = delete;

 private:
  std::lock_guard<std::mutex> lock_;
  bool& poisoned_;
  int unwinding_;
};

// ---------------------------------------------------------------------------
// Accessors and repr

// The facts of `self`, under a shared borrow; false with RuntimeError set
// for a poisoned or consumed handle.
bool facts_of(PyObject* self, DeploymentCell::Facts& out) {
  frame::SharedBorrow borrow;
  if (!borrow.take(PyLlmDeployment::of(self)->borrow)) return false;
  auto facts = PyLlmDeployment::of(self)->value->facts();
  if (!facts) {
    frame::raise(PyExc_RuntimeError, facts.error());
    return false;
  }
  out = *facts;
  return true;
}

template <std::string_view DeploymentCell::Facts::*Field, const frame::Signature& Sig>
PyObject* text_accessor(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<0> a;
  if (!a.parse(Sig, args, nargs, kwnames)) return nullptr;
  DeploymentCell::Facts facts;
  if (!facts_of(self, facts)) return nullptr;
  return frame::str(facts.*Field);
}

constexpr frame::Signature kSig_preset_name{"LlmDeployment.preset_name()", {}, 0};
constexpr frame::Signature kSig_wire_protocol_kind{"LlmDeployment.wire_protocol_kind()", {}, 0};
constexpr frame::Signature kSig_auth_strategy_kind{"LlmDeployment.auth_strategy_kind()", {}, 0};
constexpr frame::Signature kSig_supports{"LlmDeployment.supports()", {}, 0};

PyObject* supports(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const frame::Signature& kSig = kSig_supports;
  frame::Args<0> a;
  if (!a.parse(kSig, args, nargs, kwnames)) return nullptr;
  DeploymentCell::Facts facts;
  if (!facts_of(self, facts)) return nullptr;
  const dep::Capabilities& c = facts.supports;
  frame::Ref dict = frame::Ref::steal(PyDict_New());
  if (!dict) return nullptr;
  const std::pair<const char*, bool> rows[] = {
      {"tools", c.tools}, {"vision", c.vision}, {"batch", c.batch}, {"caching", c.caching}, {"audio", c.audio}};
  for (const auto& [key, flag] : rows) {
    if (PyDict_SetItemString(dict.get(), key, flag ? Py_True : Py_False) != 0) return nullptr;
  }
  return dict.release();
}

PyObject* deployment_repr(PyObject* self) {
  auto facts = PyLlmDeployment::of(self)->value->facts();
  if (!facts) {
    return frame::str(facts.error() == kDeploymentPoisoned ? "LlmDeployment(<poisoned>)" : "LlmDeployment(<consumed>)");
  }
  std::string text = "LlmDeployment(preset=";
  text += facts->preset;
  text += ", wire_protocol=";
  text += facts->wire;
  text += ", auth=";
  text += facts->auth;
  text += ')';
  return frame::str(text);
}

// ---------------------------------------------------------------------------
// Class methods

PyObject* handle(dep::LlmDeployment d) { return new_deployment_handle(std::move(d)); }

PyObject* handle(Result<dep::LlmDeployment, tamrix::DeploymentError> r) {
  if (!r) {
    frame::raise(PyExc_ValueError, r.error().to_string());
    return nullptr;
  }
  return handle(std::move(*r));
}

// The str arguments of one call, in parameter order; an optional one given
// as None (or omitted) is absent.
template <std::size_t N>
struct Texts {
  std::array<std::optional<std::string_view>, N> v;

  bool parse(const frame::Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    frame::Args<N> a;
    if (!a.parse(sig, args, nargs, kwnames)) return false;
    for (std::size_t i = 0; i < N; ++i) {
      if (!frame::given(a[i]) && !sig.params[i].required) continue;
      std::string_view text;
      if (!frame::arg_str(a[i], a.name(i), text)) return false;
      v[i] = text;
    }
    return true;
  }
  std::string_view operator[](std::size_t i) const { return v[i].value_or(std::string_view{}); }
  std::optional<std::string> owned(std::size_t i) const {
    return v[i] ? std::optional<std::string>(std::string(*v[i])) : std::nullopt;
  }
};

template <dep::LlmDeployment (*F)(), const frame::Signature& Sig>
PyObject* keyless(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  Texts<0> t;
  if (!t.parse(Sig, args, nargs, kwnames)) return nullptr;
  return handle(F());
}

template <dep::LlmDeployment (*F)(std::string), const frame::Signature& Sig>
PyObject* keyed(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  Texts<1> t;
  if (!t.parse(Sig, args, nargs, kwnames)) return nullptr;
  return handle(F(std::string(t[0])));
}

template <Result<dep::LlmDeployment, tamrix::DeploymentError> (*F)(std::string_view, std::string), const frame::Signature& Sig>
PyObject* compatible(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  Texts<2> t;
  if (!t.parse(Sig, args, nargs, kwnames)) return nullptr;
  return handle(F(t[0], std::string(t[1])));
}

template <Result<dep::LlmDeployment, tamrix::DeploymentError> (*F)(std::string_view), const frame::Signature& Sig>
PyObject* local(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  Texts<1> t;
  if (!t.parse(Sig, args, nargs, kwnames)) return nullptr;
  return handle(F(t[0]));
}

template <const dep::BedrockFamily& Family, const frame::Signature& Sig>
PyObject* bedrock_bearer(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  Texts<2> t;
  if (!t.parse(Sig, args, nargs, kwnames)) return nullptr;
  // The token is zeroed when the credential goes, on a refusal too.
  return handle(dep::bedrock(Family, t[0], dep::BedrockBearerToken{std::string(t[1])}));
}

template <const dep::BedrockFamily& Family, const frame::Signature& Sig>
PyObject* bedrock_sigv4(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  Texts<4> t;
  if (!t.parse(Sig, args, nargs, kwnames)) return nullptr;
  return handle(dep::bedrock(Family, t[0], dep::AwsCredentials(std::string(t[1]), std::string(t[2]), t.owned(3))));
}

// The Vertex credential: the file at `path`, else Application Default
// Credentials. Err: the ValueError text.
Result<std::shared_ptr<const dep::AuthStrategy>, std::string> vertex_credential(std::optional<std::string_view> path) {
  if (!path) {
    auto adc = dep::gcp_adc_token_source();
    if (!adc) return Err(adc.error().to_string());
    return std::move(*adc);
  }
  auto text = dep::read_utf8_file_reporting(std::string(*path));
  if (!text) return Err("vertex credentials_path unreadable (" + std::string(text.error()) + ")");
  auto source = dep::gcp_token_source_from_json(text->get());
  if (!source) return Err(source.error().to_string());
  return std::move(*source);
}

// The same, or nullptr with the ValueError set.
std::shared_ptr<const dep::AuthStrategy> vertex_credential_or_raise(std::optional<std::string_view> path) {
  auto credential = vertex_credential(path);
  if (!credential) {
    frame::raise(PyExc_ValueError, credential.error());
    return nullptr;
  }
  return std::move(*credential);
}

using VertexPreset = Result<dep::LlmDeployment, tamrix::DeploymentError> (*)(std::string_view, std::string_view,
                                                                      std::shared_ptr<const dep::AuthStrategy>);

template <VertexPreset F, const frame::Signature& Sig>
PyObject* vertex(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  Texts<3> t;
  if (!t.parse(Sig, args, nargs, kwnames)) return nullptr;
  auto credential = vertex_credential_or_raise(t.v[2]);
  if (!credential) return nullptr;
  return handle(F(t[0], t[1], std::move(credential)));
}

PyObject* vertex_endpoint(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* azure_openai(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* azure_openai_with_api_key(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

// ---------------------------------------------------------------------------
// Signatures

constexpr frame::Param kKey[] = {{"key"}};
constexpr frame::Param kUrlKey[] = {{"base_url"}, {"api_key"}};
constexpr frame::Param kUrl[] = {{"base_url"}};
constexpr frame::Param kBearer[] = {{"region"}, {"bearer_token"}};
constexpr frame::Param kSigV4[] = {{"region"}, {"access_key_id"}, {"secret_access_key"}, {"session_token", false}};
constexpr frame::Param kVertex[] = {{"project"}, {"region"}, {"credentials_path", false}};
constexpr frame::Param kVertexEndpoint[] = {
    {"project"}, {"region"}, {"endpoint_id"}, {"credentials_path", false}};
constexpr frame::Param kAzure[] = {{"resource"}, {"deployment"}};
constexpr frame::Param kAzureKey[] = {{"resource"}, {"deployment"}, {"api_key"}, {"api_version", false}};

#define QV_NONE(n) constexpr frame::Signature kSig_##n{"LlmDeployment." #n "()", {}, 0};
#define QV_SIG(n, params) constexpr frame::Signature kSig_##n{"LlmDeployment." #n "()", params, std::size(params)};
QV_NONE(openai)
QV_NONE(anthropic)
QV_NONE(google)
QV_NONE(cohere)
QV_NONE(mistral)
QV_NONE(perplexity)
QV_NONE(huggingface)
QV_NONE(ollama_default)
QV_NONE(docker_model_runner)
QV_NONE(deepseek)
QV_NONE(groq)
QV_NONE(together)
QV_NONE(fireworks)
QV_NONE(openrouter)
QV_NONE(openai_from_env)
QV_NONE(anthropic_from_env)
QV_NONE(google_from_env)
QV_NONE(cohere_from_env)
QV_NONE(mistral_from_env)
QV_NONE(perplexity_from_env)
QV_NONE(huggingface_from_env)
QV_NONE(deepseek_from_env)
QV_NONE(groq_from_env)
QV_NONE(together_from_env)
QV_NONE(fireworks_from_env)
QV_NONE(openrouter_from_env)
QV_SIG(openai_with_key, kKey)
QV_SIG(anthropic_with_key, kKey)
QV_SIG(google_with_key, kKey)
QV_SIG(deepseek_with_key, kKey)
QV_SIG(groq_with_key, kKey)
QV_SIG(together_with_key, kKey)
QV_SIG(fireworks_with_key, kKey)
QV_SIG(openrouter_with_key, kKey)
QV_SIG(openai_compatible, kUrlKey)
QV_SIG(anthropic_compatible, kUrlKey)
QV_SIG(ollama, kUrl)
QV_SIG(docker_model_runner_with_url, kUrl)
QV_SIG(azure_openai, kAzure)
QV_SIG(azure_openai_with_api_key, kAzureKey)
QV_SIG(bedrock_claude, kBearer)
QV_SIG(bedrock_llama, kBearer)
QV_SIG(bedrock_titan, kBearer)
QV_SIG(bedrock_mistral, kBearer)
QV_SIG(bedrock_cohere, kBearer)
QV_SIG(bedrock_claude_sigv4, kSigV4)
QV_SIG(bedrock_llama_sigv4, kSigV4)
QV_SIG(bedrock_titan_sigv4, kSigV4)
QV_SIG(bedrock_mistral_sigv4, kSigV4)
QV_SIG(bedrock_cohere_sigv4, kSigV4)
QV_SIG(vertex_claude, kVertex)
QV_SIG(vertex_gemini, kVertex)
QV_SIG(vertex_maas, kVertex)
QV_SIG(vertex_llama, kVertex)
QV_SIG(vertex_mistral, kVertex)
QV_SIG(vertex_endpoint, kVertexEndpoint)
#undef QV_NONE
#undef QV_SIG

PyObject* vertex_endpoint(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  Texts<4> t;
  if (!t.parse(kSig_vertex_endpoint, args, nargs, kwnames)) return nullptr;
  auto credential = vertex_credential_or_raise(t.v[3]);
  if (!credential) return nullptr;
  return handle(dep::vertex_endpoint(t[0], t[1], t[2], std::move(credential)));
}

PyObject* azure_openai(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  Texts<2> t;
  if (!t.parse(kSig_azure_openai, args, nargs, kwnames)) return nullptr;
  auto credential = dep::AzureEntra::from_env();
  if (!credential) {
    frame::raise(PyExc_ValueError, credential.error().to_string());
    return nullptr;
  }
  return handle(dep::azure_openai(t[0], t[1], std::move(*credential)));
}

PyObject* azure_openai_with_api_key(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  Texts<4> t;
  if (!t.parse(kSig_azure_openai_with_api_key, args, nargs, kwnames)) return nullptr;
  dep::AzureEntra::Config config;
  config.mode = dep::AzureEntra::Mode::ApiKey;
  config.api_key = std::string(t[2]);
  auto credential = std::make_shared<const dep::AzureEntra>(std::move(config), common::async::system_clock());
  auto d = dep::azure_openai(t[0], t[1], std::move(credential));
  if (d && t.v[3]) d->api_version = std::string(*t.v[3]);
  return handle(std::move(d));
}

// ---------------------------------------------------------------------------
// The method table: the four accessors, then the class methods.

#define QV_KEYLESS(n, doc) frame::class_method<&keyless<&dep::n, kSig_##n>>(#n, kSig_##n, doc)
#define QV_KEYED(n, doc) frame::class_method<&keyed<&dep::n, kSig_##n>>(#n, kSig_##n, doc)
#define QV_BEARER(n, family, doc) frame::class_method<&bedrock_bearer<dep::family, kSig_##n>>(#n, kSig_##n, doc)
#define QV_SIGV4(n, family, doc) frame::class_method<&bedrock_sigv4<dep::family, kSig_##n>>(#n, kSig_##n, doc)
#define QV_VERTEX(n, doc) frame::class_method<&vertex<&dep::n, kSig_##n>>(#n, kSig_##n, doc)

PyMethodDef* methods() {
  static PyMethodDef table[] = {
      frame::method<&text_accessor<&DeploymentCell::Facts::preset, kSig_preset_name>>(
          "preset_name", kSig_preset_name, "The preset name this deployment was built from."),
      frame::method<&text_accessor<&DeploymentCell::Facts::wire, kSig_wire_protocol_kind>>(
          "wire_protocol_kind", kSig_wire_protocol_kind, "The wire protocol the deployment speaks."),
      frame::method<&text_accessor<&DeploymentCell::Facts::auth, kSig_auth_strategy_kind>>(
          "auth_strategy_kind", kSig_auth_strategy_kind, "The kind of the attached auth strategy."),
      frame::method<&supports>("supports", kSig_supports,
                               "What the preset's wire protocol and endpoint can carry: a dict of the flags tools, "
                               "vision, batch, caching and audio."),
      QV_KEYLESS(openai, "OpenAI public API (/v1), no credential."),
      QV_KEYED(openai_with_key, "OpenAI public API (/v1) with `key` as a bearer token."),
      frame::class_method<&compatible<&dep::openai_compatible, kSig_openai_compatible>>(
          "openai_compatible", kSig_openai_compatible,
          "An OpenAI-compatible endpoint at `base_url` (strict endpoint guard) with `api_key` as a bearer token."),
      QV_KEYLESS(anthropic, "Anthropic public API, no credential."),
      QV_KEYED(anthropic_with_key, "Anthropic public API with `key` as its API key (version 2023-06-01)."),
      frame::class_method<&compatible<&dep::anthropic_compatible, kSig_anthropic_compatible>>(
          "anthropic_compatible", kSig_anthropic_compatible,
          "An Anthropic-compatible endpoint at `base_url` (strict endpoint guard) with `api_key` as its API key."),
      QV_KEYLESS(google, "Google Generative Language public API (/v1beta), no credential."),
      QV_KEYED(google_with_key, "Google Generative Language public API (/v1beta) with `key` as x-goog-api-key."),
      QV_KEYLESS(cohere, "Cohere public API (/v2), no credential."),
      QV_KEYLESS(mistral, "Mistral public API (/v1), no credential."),
      QV_KEYLESS(perplexity, "Perplexity public API, no credential."),
      QV_KEYLESS(huggingface, "HuggingFace Inference public API (embeddings only), no credential."),
      QV_KEYLESS(deepseek, "DeepSeek public API (/v1), no credential."),
      QV_KEYED(deepseek_with_key, "DeepSeek public API (/v1) with `key` as a bearer token."),
      QV_KEYLESS(groq, "Groq public API (/openai/v1), no credential."),
      QV_KEYED(groq_with_key, "Groq public API (/openai/v1) with `key` as a bearer token."),
      QV_KEYLESS(together, "Together AI public API (/v1), no credential."),
      QV_KEYED(together_with_key, "Together AI public API (/v1) with `key` as a bearer token."),
      QV_KEYLESS(fireworks, "Fireworks AI public API (/inference/v1), no credential."),
      QV_KEYED(fireworks_with_key, "Fireworks AI public API (/inference/v1) with `key` as a bearer token."),
      QV_KEYLESS(openrouter, "OpenRouter public API (/api/v1), no credential."),
      QV_KEYED(openrouter_with_key, "OpenRouter public API (/api/v1) with `key` as a bearer token."),
      QV_KEYLESS(ollama_default, "Ollama at http://localhost:11434/v1, no credential."),
      frame::class_method<&local<&dep::ollama, kSig_ollama>>(
          "ollama", kSig_ollama, "Ollama at `base_url` (localhost, 127.0.0.1 or [::1] only), no credential."),
      QV_KEYLESS(docker_model_runner, "Docker Model Runner at http://localhost:12434/engines/llama.cpp/v1."),
      frame::class_method<&local<&dep::docker_model_runner_with_url, kSig_docker_model_runner_with_url>>(
          "docker_model_runner_with_url", kSig_docker_model_runner_with_url,
          "Docker Model Runner at `base_url` (localhost, 127.0.0.1 or [::1] only), no credential."),
      QV_KEYLESS(openai_from_env, "OpenAI from OPENAI_BASE_URL, OPENAI_API_KEY and OPENAI_MODEL."),
      QV_KEYLESS(anthropic_from_env, "Anthropic from ANTHROPIC_BASE_URL, ANTHROPIC_API_KEY and ANTHROPIC_MODEL."),
      QV_KEYLESS(google_from_env, "Google from GOOGLE_BASE_URL, GOOGLE_API_KEY (else GEMINI_API_KEY), GOOGLE_MODEL."),
      QV_KEYLESS(cohere_from_env, "Cohere from COHERE_BASE_URL, COHERE_API_KEY and COHERE_MODEL."),
      QV_KEYLESS(mistral_from_env, "Mistral from MISTRAL_BASE_URL, MISTRAL_API_KEY and MISTRAL_MODEL."),
      QV_KEYLESS(perplexity_from_env, "Perplexity from PERPLEXITY_BASE_URL, PERPLEXITY_API_KEY, PERPLEXITY_MODEL."),
      QV_KEYLESS(huggingface_from_env, "HuggingFace from HUGGINGFACE_BASE_URL, HUGGINGFACE_API_KEY, HUGGINGFACE_MODEL."),
      QV_KEYLESS(deepseek_from_env, "DeepSeek from DEEPSEEK_BASE_URL, DEEPSEEK_API_KEY and DEEPSEEK_MODEL."),
      QV_KEYLESS(groq_from_env, "Groq from GROQ_BASE_URL, GROQ_API_KEY and GROQ_MODEL."),
      QV_KEYLESS(together_from_env, "Together AI from TOGETHER_BASE_URL, TOGETHER_API_KEY and TOGETHER_MODEL."),
      QV_KEYLESS(fireworks_from_env, "Fireworks AI from FIREWORKS_BASE_URL, FIREWORKS_API_KEY and FIREWORKS_MODEL."),
      QV_KEYLESS(openrouter_from_env, "OpenRouter from OPENROUTER_BASE_URL, OPENROUTER_API_KEY, OPENROUTER_MODEL."),
      frame::class_method<&azure_openai>("azure_openai", kSig_azure_openai,
                                         "Azure OpenAI deployment `deployment` of `resource`, with the Entra "
                                         "credential the AZURE_* variables configure."),
      frame::class_method<&azure_openai_with_api_key>("azure_openai_with_api_key", kSig_azure_openai_with_api_key,
                                                      "Azure OpenAI deployment `deployment` of `resource` with "
                                                      "`api_key`; `api_version` replaces 2024-10-21."),
      QV_BEARER(bedrock_claude, kBedrockClaude, "AWS Bedrock Claude in `region` with a bearer token."),
      QV_SIGV4(bedrock_claude_sigv4, kBedrockClaude, "AWS Bedrock Claude in `region`, SigV4-signed."),
      QV_BEARER(bedrock_llama, kBedrockLlama, "AWS Bedrock Llama in `region` with a bearer token."),
      QV_SIGV4(bedrock_llama_sigv4, kBedrockLlama, "AWS Bedrock Llama in `region`, SigV4-signed."),
      QV_BEARER(bedrock_titan, kBedrockTitan, "AWS Bedrock Titan in `region` with a bearer token."),
      QV_SIGV4(bedrock_titan_sigv4, kBedrockTitan, "AWS Bedrock Titan in `region`, SigV4-signed."),
      QV_BEARER(bedrock_mistral, kBedrockMistral, "AWS Bedrock Mistral in `region` with a bearer token."),
      QV_SIGV4(bedrock_mistral_sigv4, kBedrockMistral, "AWS Bedrock Mistral in `region`, SigV4-signed."),
      QV_BEARER(bedrock_cohere, kBedrockCohere, "AWS Bedrock Cohere in `region` with a bearer token."),
      QV_SIGV4(bedrock_cohere_sigv4, kBedrockCohere, "AWS Bedrock Cohere in `region`, SigV4-signed."),
      QV_VERTEX(vertex_claude, "GCP Vertex AI Claude of `project` in `region`; credentials from "
                               "`credentials_path` or Application Default Credentials."),
      QV_VERTEX(vertex_gemini, "GCP Vertex AI Gemini of `project` in `region`; credentials from "
                               "`credentials_path` or Application Default Credentials."),
      QV_VERTEX(vertex_maas, "GCP Vertex AI model-as-a-service (OpenAI dialect) of `project` in `region`."),
      QV_VERTEX(vertex_llama, "GCP Vertex AI Llama (model-as-a-service) of `project` in `region`."),
      QV_VERTEX(vertex_mistral, "GCP Vertex AI Mistral (model-as-a-service) of `project` in `region`."),
      frame::class_method<&vertex_endpoint>("vertex_endpoint", kSig_vertex_endpoint,
                                            "GCP Vertex AI endpoint `endpoint_id` of `project` in `region`."),
      frame::end_of_methods(),
  };
  return table;
}

#undef QV_KEYLESS
#undef QV_KEYED
#undef QV_BEARER
#undef QV_SIGV4
#undef QV_VERTEX

PyType_Slot kSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&deployment_repr>)},
    {0, nullptr},
};

}  // namespace

Result<tamrix::deployment::LlmDeployment, std::string> DeploymentCell::take() {
  CellLock lock(mu_, poisoned_);
  if (poisoned_) return Err(std::string(kDeploymentPoisoned));
  if (!record_) return Err(std::string(kDeploymentConsumed));
  tamrix::deployment::LlmDeployment out = std::move(*record_);
  record_.reset();
  return out;
}

Result<DeploymentCell::Facts, std::string> DeploymentCell::facts() {
  CellLock lock(mu_, poisoned_);
  if (poisoned_) return Err(std::string(kDeploymentPoisoned));
  if (!record_) return Err(std::string(kDeploymentConsumed));
  return Facts{record_->preset_name(), record_->wire_protocol_kind(), record_->auth_strategy_kind(),
               record_->supports()};
}

PyObject* new_deployment_handle(tamrix::deployment::LlmDeployment deployment) {
  return PyLlmDeployment::create(std::make_shared<DeploymentCell>(std::move(deployment)));
}

frame::ClassSpec LlmDeploymentClass::spec() {
  return {"quorvel.LlmDeployment",
          "LLM deployment target — factory for every supported preset.\n\n"
          "Deployments are constructed through the class methods (`LlmDeployment.openai()`, "
          "`LlmDeployment.bedrock_claude(...)`, ...). Direct construction is refused so that every endpoint, auth "
          "strategy and model grammar is validated by the deployment component.\n\n"
          "`LlmClient.from_deployment(dep)` CONSUMES the handle (one-shot); afterwards the handle holds nothing and "
          "further accessor calls raise `RuntimeError`.",
          methods(), nullptr, kSlots};
}

}  // namespace quorvel::python::tamrix_area
