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
//   auto answer = co_await client.complete(request);          // LlmResponse or error
//
// The request operations (complete, stream, embed, list_models) are
// coroutines on the caller's io_context; the client and the request must
// outlive the await. complete routes a request to a registered deployment,
// the provider override or the provider its model names, sends it with
// up to max_retries retries of transport failures, 429 and 5xx after
// retry_base_delay x 2^attempt on `clock`, and emits the chat events
// (target quorvel_tamrix::llm::client) and request metrics. No event or
// error carries a credential: keys show by length only, URLs and transport
// texts are masked, provider bodies have the key scrubbed and pass
// redact_error_body.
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

#include <boost/asio/awaitable.hpp>

#include "common/async/clock.hpp"
#include "common/result.hpp"
#include "tamrix/error/agent_error.hpp"
#include "tamrix/llm/deployment/llm_deployment.hpp"
#include "tamrix/llm/chat_records.hpp"
#include "tamrix/llm/chat_stream.hpp"
#include "tamrix/llm/embeddings.hpp"
#include "tamrix/llm/llm_client_error.hpp"
#include "tamrix/llm/llm_provider.hpp"
#include "tamrix/llm/llm_transport.hpp"
#include "tamrix/llm/mock_provider.hpp"
#include "tamrix/llm/model_listing.hpp"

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

// The governance gate of a client whose `ungoverned` field is `ungoverned`:
// passes when it is true or the posture is off, else EgressRefused.
Result<void, LlmClientError> egress_gate(std::optional<bool> ungoverned);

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
  // LlmClient() filled from the environment alone (llm_client_from_env.cpp):
  // the deployment select_deployment_from_env chooses, first; the legacy
  // keys OPENAI_API_KEY .. DOCKER_MODEL_RUNNER_KEY, always recorded in
  // api_keys and turned into deployments only when nothing was selected
  // (a key beside a selected deployment of its dialect WARNs
  // "llm_client.migration.legacy_and_deployment_both_configured"); when
  // nothing was selected, the AWS_BEARER_TOKEN_BEDROCK / AWS_REGION /
  // BEDROCK_MODEL_ID trio as a "bedrock_claude" deployment; in selector
  // mode the selected direct provider's base URL and key, as
  // provider_override. Errors: FromEnv, Auth (RegionRequired),
  // DeploymentModelMissing, BedrockPreset, NoKeysConfigured.
  static Result<LlmClient, LlmClientError> from_env();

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

  // One chat answer. In order: a NaN or infinite temperature,
  // frequency_penalty or presence_penalty (first found) is
  // NonFiniteSampling, with no event; a mock client answers from its
  // provider ("tamrix.chat.ok" with provider "mock"); else
  // "tamrix.chat.start", dispatch_chat, then "tamrix.chat.ok" or
  // "tamrix.chat.error" and the request metrics (provider label of the
  // override, else of the model's prefix, else "unknown"). Errors: those
  // of dispatch_chat.
  boost::asio::awaitable<Result<LlmResponse, LlmClientError>> complete(const LlmRequest& request) const;
  // Routing and sending, for complete. The gate (EgressRefused); the
  // deployment select_deployment picks (its grammar: UnsupportedProvider
  // "<model>: <refusal>"; its endpoint: ModelIdRejected; its strategy on
  // every attempt: Auth), else the override or the model's provider
  // (UnsupportedProvider naming the model when none). Direct road: the
  // request's api_key (MissingApiKey "per-request api_key is empty or
  // whitespace-only", InvalidApiKeyBytes) or api_key_for; the request's
  // base_url after ssrf_check_url (SsrfBlocked) or base_url_for;
  // HuggingFace UnsupportedProvider (embeddings only); a Google model id
  // through check_model_id_splice_safe (ModelIdRejected). Then the send
  // loop: RetriesExhausted, ApiError (redacted body), Http, and
  // Deserialization for a 2xx body the parser refuses.
  boost::asio::awaitable<Result<LlmResponse, LlmClientError>> dispatch_chat(const LlmRequest& request) const;

  // The answer's text as a stream (chat_stream.hpp), routed as complete
  // routes it; every check that needs no network runs here and a failure
  // makes a one-error stream. The mock answers with its reply cut by
  // split_whitespace_runs, without the gate. The request is copied.
  ChatStream stream(const LlmRequest& request) const;

  // One vector per text, in one request to options.provider (embeddings.hpp
  // for the routes). In order: the gate; the per-call key (MissingApiKey
  // "embed api_key is empty or whitespace-only", InvalidApiKeyBytes) or
  // api_key_for; the per-call base URL (SsrfBlocked) or base_url_for;
  // providers without embeddings and HuggingFace without a model
  // (UnsupportedProvider); a Google or HuggingFace model through
  // check_model_id_splice_safe (ModelIdRejected); then the send loop of
  // complete, and Deserialization for an answer the reader refuses. A mock
  // client embeds like any other.
  boost::asio::awaitable<Result<std::vector<std::vector<double>>, LlmClientError>> embed(
      const std::vector<std::string>& texts, const EmbedOptions& options) const;

  // The models of every provider with a key that has a listing route, in
  // key order, each provider's in reply order; one GET each, no retries. A
  // provider whose listing fails is left out with a WARN "failed to list
  // models from provider, skipping". A mock client lists nothing and sends
  // nothing. Error: only the gate's EgressRefused.
  boost::asio::awaitable<Result<std::vector<ModelInfo>, LlmClientError>> list_models() const;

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
  // Times the backoff sleeps and the latency of complete; must outlive
  // the client's calls.
  common::async::Clock* clock = &common::async::system_clock();
};

}  // namespace quorvel::tamrix::llm
