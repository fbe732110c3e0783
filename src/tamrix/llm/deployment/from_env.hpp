// Selection of one LLM deployment from the environment: a deployment URI
// in QUORVEL_LLM_DEPLOYMENT (scheme "://" fragment), else a provider or
// preset name in LLM_PROVIDER, else in QUORVEL_LLM_PROVIDER.
//
//   QUORVEL_LLM_DEPLOYMENT=groq://llama-3.1-8b         -> "groq", model "llama-3.1-8b"
//   QUORVEL_LLM_DEPLOYMENT=vertex-anthropic://p-123456/us-east5/m  -> "vertex_claude"
//   parse_deployment_uri("groq://")
//     -> "deployment URI grammar violation for scheme 'groq': expected `{model}`"
//   deployment_from_selector("OpenAI")
//     -> "preset name failed regex ^[a-z][a-z0-9_]{0,31}$ (fingerprint c6b456a3)"
//
// A URI never carries a secret or an arbitrary endpoint: keys, tokens and
// cloud credentials come from named variables (for "openai_compatible",
// the one its `api_key_env` names), and every scheme but
// "openai_compatible" uses its preset's fixed endpoint. Every variable is
// read by env_text.hpp's rule (present, UTF-8, non-empty, untrimmed). No
// message or event holds a key, a token or the value of the variable
// `api_key_env` names; names that fail a pattern appear as fingerprints.
// A QUORVEL_LLM_DEPLOYMENT that fails to parse is final: the selector
// variables are then not read.
//
// Stateless and synchronous on the caller's thread; each call reads the
// environment afresh, without a lock, and builds new deployments. Cloud
// credentials are resolved (AzureEntra::from_env, gcp_adc_token_source)
// without contacting any service.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "tamrix/error/from_env_error.hpp"
#include "tamrix/llm/deployment/llm_deployment.hpp"

namespace quorvel::tamrix::deployment {

inline constexpr std::string_view kFromEnvTarget = "quorvel_tamrix::llm::deployment::from_env";

enum class SelectionMode : std::uint8_t { Uri, Selector };
// "uri" or "selector".
std::string_view selection_mode_text(SelectionMode mode) noexcept;

struct SelectedDeployment {
  LlmDeployment deployment;
  SelectionMode mode = SelectionMode::Uri;
};

// The deployment the environment configures, with its mode; nothing when
// no source is set. On success emits INFO "llm_client.from_env.configured"
// (target kFromEnvTarget) with `deployment_preset` and `mode`; errors emit
// nothing here. Errors: those of parse_deployment_uri or
// deployment_from_selector, from the first source that is set.
Result<std::optional<SelectedDeployment>, FromEnvError> select_deployment_from_env();

// The deployment a URI describes. Schemes, compared byte for byte
// ("vertex-anthropic" is an alias of "vertex_claude"): groq, azure_openai,
// vertex_maas, vertex_llama, vertex_mistral, vertex_claude, vertex_gemini,
// vertex_endpoint, the five bedrock_* and openai_compatible. Errors:
// UnsupportedScheme (the scheme, or the whole value without "://"),
// GrammarViolation with the scheme's expectation text, MissingEnvVar
// (GROQ_API_KEY, AWS_BEARER_TOKEN_BEDROCK), Auth (the Azure or Google
// credential), AzurePreset / VertexPreset / BedrockPreset (the preset's
// checks), and for openai_compatible UrlSafety, InvalidApiKeyEnvName,
// ApiKeyEnvTargetUnset and Endpoint.
Result<LlmDeployment, FromEnvError> parse_deployment_uri(std::string_view uri);

// The deployment a selector value names, built from that provider's own
// variables. Aliases "vertex-claude", "vertex-anthropic" and
// "vertex_anthropic" mean "vertex_claude"; the name must match
// ^[a-z][a-z0-9_]{0,31}$ (else InvalidPresetName with its fingerprint); a
// "_from_env" suffix is dropped; lm_studio, llama_cpp, openai_compatible
// and anthropic_compatible are NotSelectable; an unknown name is
// UnsupportedScheme. Then MissingEnvVar for the first required variable
// unset, Auth, and the preset kinds, as parse_deployment_uri.
Result<LlmDeployment, FromEnvError> deployment_from_selector(std::string_view selector);

// Replaces the deployment's strategy with an ApiKeyAuth holding `key`:
// "api_key_anthropic" for anthropic_messages, "api_key_x_goog_api_key" for
// google_generate_content, "api_key_bearer" for every other dialect.
void attach_api_key(LlmDeployment& deployment, std::string key);

}  // namespace quorvel::tamrix::deployment
