// The presets: the only constructors of LlmDeployment. Each fixes the
// preset name, wire protocol, model grammar and credential scheme of one
// provider or cloud hosting form; every endpoint passes the endpoint guard
// (endpoint_guard.hpp) before it is stored.
//
//   openai_with_key(key)                      // "openai", api_key_bearer
//   openai_compatible("file:///x", key)       -> "endpoint scheme must be http or https"
//   ollama("http://127.0.0.1:11434")          // loopback guard; "ollama", static_none
//   groq_from_env()                           // GROQ_BASE_URL / GROQ_API_KEY / GROQ_MODEL
//   bedrock(kBedrockClaude, "us-east-1", BedrockBearerToken{token})
//   vertex_endpoint("my-proj-1", "us-central1", "12ab", adc)
//     -> "auth strategy 'gcp_oauth' rejected by upstream (fingerprint: 03a4ab29)"
//
// Three kinds of direct preset: fixed ones (a fixed endpoint, no key or a
// caller's key, stored unchecked at its length; the strategy checks its
// bytes when it applies it), caller-URL ones (the caller's URL through the
// guard, or its loopback form for the local servers) and the
// from-environment ones (a canonical endpoint; <PREFIX>_BASE_URL,
// <PREFIX>_API_KEY and <PREFIX>_MODEL override it, read by env_text.hpp's
// rule). The cloud presets check the caller's identifiers in a fixed order
// before any of them reaches a URL, report rejected identifiers by
// fingerprint only, and announce a built deployment with one INFO event
// (llm_deployment.hpp); a failure emits nothing and releases the
// credential handed in (a Bedrock bearer token is zeroed first).
//
// A preset whose own fixed endpoint the guard refuses stops the process
// with the preset's message ("hardcoded OpenAI endpoint must pass SSRF
// guard", ...): a defect of the table that no input can cause. The fixed
// endpoints are checked once, on first use, and shared read-only after.
//
// Events go to kPresetsTarget: the from-environment WARNs
// "llm.deployment.from_env.base_url_override_rejected: <P>_BASE_URL failed
// the SSRF guard; using the canonical endpoint" and
// "llm.deployment.from_env.api_key_unset: <P>_API_KEY unset; deployment
// built with no credential (static_none)", each with `env_prefix`.
//
// Presets keep no state and may run on any thread; the from-environment
// ones read the environment without a lock.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/result.hpp"
#include "common/secret_text.hpp"
#include "tamrix/error/deployment_error.hpp"
#include "tamrix/llm/deployment/auth/aws_sigv4.hpp"
#include "tamrix/llm/deployment/auth/azure_entra.hpp"
#include "tamrix/llm/deployment/llm_deployment.hpp"

namespace quorvel::tamrix::deployment {

// Fixed presets. The keyless form attaches static_none; the keyed form the
// provider's key strategy holding `key` unchanged.
LlmDeployment openai();
LlmDeployment openai_with_key(std::string key);  // api_key_bearer
LlmDeployment anthropic();
LlmDeployment anthropic_with_key(std::string key);  // anthropic_api_key, version "2023-06-01"
LlmDeployment google();
LlmDeployment google_with_key(std::string key);  // api_key_x_goog_api_key
LlmDeployment groq();
LlmDeployment groq_with_key(std::string key);  // api_key_bearer
LlmDeployment together();
LlmDeployment together_with_key(std::string key);
LlmDeployment fireworks();
LlmDeployment fireworks_with_key(std::string key);
LlmDeployment openrouter();
LlmDeployment openrouter_with_key(std::string key);
LlmDeployment deepseek();
LlmDeployment deepseek_with_key(std::string key);
LlmDeployment perplexity();
LlmDeployment mistral();
LlmDeployment cohere();
// The HuggingFace Inference API: embeddings only.
LlmDeployment huggingface();
// The HuggingFace router, OpenAI chat dialect.
LlmDeployment huggingface_chat();
// "ollama" at http://localhost:11434/v1 (loopback guard).
LlmDeployment ollama_default();
// "docker_model_runner" at http://localhost:12434/engines/llama.cpp/v1.
LlmDeployment docker_model_runner();

// Caller-URL presets: `base_url` through the endpoint guard unchanged; a
// refusal, or a URL that passes and does not parse, is the Endpoint kind.
Result<LlmDeployment, DeploymentError> openai_compatible(std::string_view base_url, std::string api_key);
Result<LlmDeployment, DeploymentError> anthropic_compatible(std::string_view base_url, std::string api_key);
// The loopback guard: only localhost, 127.0.0.1 or [::1]; static_none.
Result<LlmDeployment, DeploymentError> ollama(std::string_view base_url);
Result<LlmDeployment, DeploymentError> docker_model_runner_with_url(std::string_view base_url);

// The three steps of the OpenAI-dialect from-environment presets: the
// base URL (a rejected override WARNs and falls back to `canonical_url`),
// the key (none WARNs and attaches static_none), the model. Never fails;
// `preset`, `prefix` and `canonical_url` must be static texts.
LlmDeployment openai_compatible_from_env(std::string_view preset, std::string_view prefix,
                                         std::string_view canonical_url);
LlmDeployment openai_from_env();
LlmDeployment groq_from_env();
LlmDeployment together_from_env();
LlmDeployment fireworks_from_env();
LlmDeployment openrouter_from_env();
LlmDeployment perplexity_from_env();
LlmDeployment deepseek_from_env();
LlmDeployment anthropic_from_env();
// The key from GOOGLE_API_KEY, else GEMINI_API_KEY; the WARN names GOOGLE_API_KEY.
LlmDeployment google_from_env();
LlmDeployment cohere_from_env();
LlmDeployment mistral_from_env();
LlmDeployment huggingface_from_env();

// Azure OpenAI at https://<resource>.openai.azure.com/openai/deployments/<deployment>/
// with api_version "2024-10-21". Checks, in order: check_azure_resource,
// check_azure_deployment_id (identifier_grammars.hpp), the guard.
Result<LlmDeployment, DeploymentError> azure_openai(std::string_view resource, std::string_view deployment,
                                                    std::shared_ptr<const AzureEntra> credential);

// A Bedrock model family: its preset name, dialect and grammar.
struct BedrockFamily {
  std::string_view preset;
  WireProtocol wire;
  std::string_view grammar;
};
inline constexpr BedrockFamily kBedrockClaude{"bedrock_claude", WireProtocol::AnthropicMessages, "bedrock_claude"};
inline constexpr BedrockFamily kBedrockLlama{"bedrock_llama", WireProtocol::OpenAiChat, "bedrock_llama"};
inline constexpr BedrockFamily kBedrockTitan{"bedrock_titan", WireProtocol::OpenAiChat, "bedrock_titan"};
inline constexpr BedrockFamily kBedrockMistral{"bedrock_mistral", WireProtocol::MistralChat, "bedrock_mistral"};
inline constexpr BedrockFamily kBedrockCohere{"bedrock_cohere", WireProtocol::CohereGenerate, "bedrock_cohere"};
// The family of a Bedrock preset name, or nothing.
std::optional<BedrockFamily> bedrock_family(std::string_view preset) noexcept;

// A Bedrock bearer token; zeroed when released, the preset's failures included.
struct BedrockBearerToken {
  common::SecretText token;
  explicit BedrockBearerToken(std::string text) : token(std::move(text)) {}
};
using BedrockCredential = std::variant<BedrockBearerToken, AwsCredentials>;

// Bedrock at https://bedrock-runtime.<region>.amazonaws.com with the region
// on the endpoint and "aws_bearer_token" or "aws_sigv4" (signing for that
// region). Checks, in order: bedrock_region_check (RegionNotAllowed), the
// guard. `clock` is the SigV4 signer's and must outlive the deployment.
Result<LlmDeployment, DeploymentError> bedrock(const BedrockFamily& family, std::string_view region,
                                               BedrockCredential credential,
                                               common::async::Clock& clock = common::async::system_clock());

// The Vertex presets at the host vertex_host_for_region gives, with the
// mapped region on the endpoint and `source` (any Google token source).
// Checks, in order: check_gcp_project (RejectedByUpstream "gcp_oauth"
// whatever the source), vertex_region_check, for vertex_endpoint
// check_vertex_endpoint_id, the guard. vertex_llama and vertex_mistral are
// vertex_maas under their own preset name.
Result<LlmDeployment, DeploymentError> vertex_claude(std::string_view project, std::string_view region,
                                                     std::shared_ptr<const AuthStrategy> source);
Result<LlmDeployment, DeploymentError> vertex_gemini(std::string_view project, std::string_view region,
                                                     std::shared_ptr<const AuthStrategy> source);
Result<LlmDeployment, DeploymentError> vertex_maas(std::string_view project, std::string_view region,
                                                   std::shared_ptr<const AuthStrategy> source);
Result<LlmDeployment, DeploymentError> vertex_llama(std::string_view project, std::string_view region,
                                                    std::shared_ptr<const AuthStrategy> source);
Result<LlmDeployment, DeploymentError> vertex_mistral(std::string_view project, std::string_view region,
                                                      std::shared_ptr<const AuthStrategy> source);
Result<LlmDeployment, DeploymentError> vertex_endpoint(std::string_view project, std::string_view region,
                                                       std::string_view endpoint_id,
                                                       std::shared_ptr<const AuthStrategy> source);

// The check every fixed endpoint passes: `url` through the guard (the
// loopback form when `loopback`) and parsed, or the process stops with
// `defect` on stderr. Exposed so the stop itself can be tested.
net::Url fixed_endpoint(std::string_view url, std::string_view defect, bool loopback);

}  // namespace quorvel::tamrix::deployment
