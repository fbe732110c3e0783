// LlmClient: the one object through which the agent framework talks to LLM
// providers. It holds a pooled HTTP transport (llm_transport.hpp), the API
// keys and base URLs of the providers it may call directly, the registered
// deployments, the retry and timeout settings of every request, an
// optional mock provider that answers locally, and the switch that exempts
// it from the governance gate.
//
//   LlmClient client = LlmClient::from_deployment(std::move(deployment));
//   LlmClient local = LlmClient::mock({"a", "b"});
//   LlmClient direct = LlmClient().with_ungoverned(true);
//   auto key = direct.api_key_for(LlmProvider::Anthropic);   // gate, then lookup
//
// Thread safety: a client is built by one owner (the constructors and the
// consuming with_ungoverned), then shared read-only: every const member
// may be called from any thread at once. Copies share the transport's
// pool and the mock provider.
//
// The governance gate runs in api_key_for, governed_post, governed_get and
// check_ungoverned_egress, before any lookup or traffic: unless
// `ungoverned` is true, a governance_required posture
// (common/governance_posture.hpp, read on every call) refuses with
// EgressRefused carrying governance_refusal_message(). An explicit
// `ungoverned` of false counts as unset.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "tamrix/agent_error.hpp"
#include "tamrix/deployment/llm_deployment.hpp"
#include "tamrix/llm/chat_records.hpp"
#include "tamrix/llm/llm_client_error.hpp"
#include "tamrix/llm/llm_provider.hpp"
#include "tamrix/llm/llm_transport.hpp"
#include "tamrix/llm/mock_provider.hpp"

namespace quorvel::tamrix::llm {

inline constexpr std::string_view kLlmClientTarget = "quorvel_tamrix::llm::client";

// How a deployment's endpoint URL is formed, chosen by its preset name.
enum class PathStyleKind : std::uint8_t { Plain, VertexPublisher, VertexOpenAi, BedrockInvoke };
struct PathStyle {
  PathStyleKind kind = PathStyleKind::Plain;
  // "anthropic" or "google" for VertexPublisher; empty otherwise.
  std::string_view publisher;
  friend bool operator==(const PathStyle&, const PathStyle&) = default;
};

// "vertex_claude" VertexPublisher "anthropic"; "vertex_gemini"
// VertexPublisher "google"; "vertex_maas", "vertex_llama",
// "vertex_mistral", "vertex_endpoint" VertexOpenAi; "bedrock_claude",
// "bedrock_llama", "bedrock_titan", "bedrock_cohere", "bedrock_mistral"
// BedrockInvoke; any other name Plain. Exact, case-sensitive.
PathStyle path_style_for_preset(std::string_view preset) noexcept;

// What a deployment of a directly callable provider contributes.
struct DirectBinding {
  LlmProvider provider = LlmProvider::OpenAI;
  std::string base_url;
  std::optional<std::string> api_key;
  friend bool operator==(const DirectBinding&, const DirectBinding&) = default;
};

// The binding of a Plain-style deployment whose preset names a provider
// (e.g. "groq", "anthropic_from_env", "ollama"): its base URL without
// trailing "/" (for Anthropic with "/v1" appended unless already there)
// and the strategy's static key. Nothing for the cloud presets and
// unknown names.
std::optional<DirectBinding> direct_binding(const deployment::LlmDeployment& deployment);

// The seven-line text of a refused egress, naming both remedies.
const std::string& governance_refusal_message();

class LlmClient {
 public:
  // LlmClient::new: no deployments, keys or base URLs; 3 retries from a
  // 1 s base; 60 s per request; a fresh transport.
  LlmClient();

  // A client as LlmClient() builds it, answering chat and streaming from
  // `provider` (shared by every copy) with no retries and no backoff.
  static LlmClient with_mock(MockLlmProvider provider);
  // with_mock of a provider whose reply queue is `responses`.
  static LlmClient mock(std::vector<std::string> responses);
  // LlmClient() with `deployment` registered; a deployment of a directly
  // callable provider also sets provider_override, that provider's base URL
  // and, when its strategy holds a static key, its key.
  static LlmClient from_deployment(deployment::LlmDeployment deployment);

  // The client with a fresh transport (the pool size and idle timeout of
  // this client) and `ungoverned` set; everything else kept.
  LlmClient with_ungoverned(bool ungoverned) &&;

  // Adds `deployment` to `deployments`, in place of a registered one with
  // the same preset name (at its position), else at the end.
  void register_deployment(deployment::LlmDeployment deployment);

  // The gate, then the key registered for `provider`, or MissingApiKey
  // with its display name.
  Result<std::string, LlmClientError> api_key_for(LlmProvider provider) const;
  // A copy of the provider's base URL, else its default; never fails.
  std::string base_url_for(LlmProvider provider) const;
  // The gate, then a POST or GET builder on the transport for `url`.
  Result<RequestBuilder, LlmClientError> governed_post(std::string url) const;
  Result<RequestBuilder, LlmClientError> governed_get(std::string url) const;
  // The gate alone; sends nothing.
  Result<void, LlmClientError> check_ungoverned_egress() const;

  // The registered deployment that serves `request.model`, or nullptr for
  // the direct road: none when a direct deployment is bound to exactly that
  // model; else the first non-direct deployment with a model-specific
  // grammar that accepts it, else the first endpoint-bound one that does.
  // When one is chosen while a direct deployment's grammar also resolves
  // the model, a WARN "llm_client.routing.direct_shadowed_by_non_direct_grammar"
  // (fields model, selected_preset) is emitted, once.
  static const deployment::LlmDeployment* select_deployment(
      const std::vector<deployment::LlmDeployment>& deployments, const LlmRequest& request);

  // Registered deployments, in registration order.
  std::vector<deployment::LlmDeployment> deployments;
  std::chrono::milliseconds retry_base_delay{std::chrono::seconds(1)};
  std::chrono::milliseconds request_timeout{std::chrono::seconds(60)};
  // Used only when with_ungoverned rebuilds the transport.
  std::optional<std::chrono::milliseconds> pool_idle_timeout;
  std::shared_ptr<const LlmTransport> transport;
  std::optional<bool> ungoverned;
  std::map<LlmProvider, std::string> api_keys;
  std::map<LlmProvider, std::string> base_urls;
  std::size_t pool_max_idle_per_host = 32;
  std::shared_ptr<MockLlmProvider> mock_provider;
  // Retries after the first attempt.
  std::uint32_t max_retries = 3;
  bool stream_include_usage = true;
  // OpenAI-dialect requests carry the key in "api-key" and use the
  // substring model rule.
  bool api_key_header = false;
  std::optional<LlmProvider> provider_override;
};

}  // namespace quorvel::tamrix::llm
