/*
 * Builds clients, stores their deployments and decides whether a request goes through a registered
 * deployment or straight to a provider. The preset name drives that choice: it gives the path
 * style, and for Plain presets a table gives the provider. from_deployment copies the resulting
 * binding into the client's override, base URL and key, and select_deployment applies the same
 * test to leave such deployments to the direct road. Key lookup and the request builders first
 * pass the governance gate, which is evaluated again on each call.
 */
#include "tamrix/llm/llm_client.hpp"

#include <array>
#include <utility>

#include "common/governance_posture.hpp"
#include "common/log.hpp"

namespace quorvel::tamrix::llm {

namespace {

std::shared_ptr<const LlmTransport> build_transport(std::size_t max_idle_per_host,
                                                    std::optional<std::chrono::milliseconds> idle_timeout) {
  TransportSettings settings;
  settings.max_idle_per_host = max_idle_per_host;
  settings.idle_timeout = idle_timeout;
  return std::make_shared<const LlmTransport>(std::move(settings));
}

struct PresetProvider {
  std::string_view preset;
  LlmProvider provider;
};

// The size must equal the number of rows. Too many rows do not compile, but too few leave
// value-initialized ones with an empty preset, which a deployment with an empty preset name would
// match. The row decides the dialect: "huggingface_chat" maps to OpenAI, "huggingface" to
// HuggingFace.
constexpr std::array<PresetProvider, 31> kPresetProviders = {{
    {"openai", LlmProvider::OpenAI},
    {"openai_from_env", LlmProvider::OpenAI},
    {"openai_compatible", LlmProvider::OpenAI},
    {"groq", LlmProvider::OpenAI},
    {"groq_from_env", LlmProvider::OpenAI},
    {"together", LlmProvider::OpenAI},
    {"together_from_env", LlmProvider::OpenAI},
    {"fireworks", LlmProvider::OpenAI},
    {"fireworks_from_env", LlmProvider::OpenAI},
    {"openrouter", LlmProvider::OpenAI},
    {"openrouter_from_env", LlmProvider::OpenAI},
    {"llama_cpp", LlmProvider::OpenAI},
    {"lm_studio", LlmProvider::OpenAI},
    {"huggingface_chat", LlmProvider::OpenAI},
    {"anthropic", LlmProvider::Anthropic},
    {"anthropic_from_env", LlmProvider::Anthropic},
    {"anthropic_compatible", LlmProvider::Anthropic},
    {"google", LlmProvider::Google},
    {"google_from_env", LlmProvider::Google},
    {"mistral", LlmProvider::Mistral},
    {"mistral_from_env", LlmProvider::Mistral},
    {"cohere", LlmProvider::Cohere},
    {"cohere_from_env", LlmProvider::Cohere},
    {"ollama", LlmProvider::Ollama},
    {"huggingface", LlmProvider::HuggingFace},
    {"huggingface_from_env", LlmProvider::HuggingFace},
    {"perplexity", LlmProvider::Perplexity},
    {"perplexity_from_env", LlmProvider::Perplexity},
    {"docker_model_runner", LlmProvider::Docker},
    {"deepseek", LlmProvider::DeepSeek},
    {"deepseek_from_env", LlmProvider::DeepSeek},
}};

bool is_direct(const deployment::LlmDeployment& d) {
  return path_style_for_preset(d.preset).kind == PathStyleKind::Plain && direct_binding(d).has_value();
}

// A deployment without a grammar counts as not endpoint-bound, so select_deployment considers it
// in its first round.
bool endpoint_bound(const deployment::LlmDeployment& d) {
  return d.grammar != nullptr && d.grammar->is_endpoint_bound();
}

}  // namespace

// The publisher views point at string literals, so the returned value does not depend on the
// lifetime of `preset`.
PathStyle path_style_for_preset(std::string_view preset) noexcept {
  if (preset == "vertex_claude") return {PathStyleKind::VertexPublisher, "anthropic"};
  if (preset == "vertex_gemini") return {PathStyleKind::VertexPublisher, "google"};
  if (preset == "vertex_maas" || preset == "vertex_llama" || preset == "vertex_mistral" ||
      preset == "vertex_endpoint") {
    return {PathStyleKind::VertexOpenAi, {}};
  }
  if (preset == "bedrock_claude" || preset == "bedrock_llama" || preset == "bedrock_titan" ||
      preset == "bedrock_cohere" || preset == "bedrock_mistral") {
    return {PathStyleKind::BedrockInvoke, {}};
  }
  return {PathStyleKind::Plain, {}};
}

std::optional<DirectBinding> direct_binding(const deployment::LlmDeployment& deployment) {
  if (path_style_for_preset(deployment.preset).kind != PathStyleKind::Plain) return std::nullopt;
  const PresetProvider* row = nullptr;
  for (const PresetProvider& candidate : kPresetProviders) {
    if (candidate.preset == deployment.preset) {
      row = &candidate;
      break;
    }
  }
  if (row == nullptr) return std::nullopt;
  DirectBinding binding;
  binding.provider = row->provider;
  // Needs a named string because `base` is a view into it; a temporary would be gone before the
  // trimming below.
  const std::string text = deployment.endpoint.base_url.serialize();
  std::string_view base = text;
  while (base.ends_with('/')) base.remove_suffix(1);
  binding.base_url = std::string(base);
  // Trailing slashes are already gone, so a base ending in "/v1/" is recognised and gets no second
  // "/v1". The test reads `base`, which views `text`, so appending to binding.base_url does not
  // disturb it.
  if (row->provider == LlmProvider::Anthropic && !base.ends_with("/v1")) binding.base_url.append("/v1");
  if (deployment.auth != nullptr) binding.api_key = deployment.auth->api_key();
  return binding;
}

const std::string& governance_refusal_message() {
  // Built once, on the first call, with initialization that is thread-safe by the language rules;
  // the returned reference stays valid for later callers.
  static const std::string message =
      "A bare un-governed real-egress client was constructed while the QUORVEL_GOVERNANCE_REQUIRED\n"
      "posture is active \u2014 a direct model call must not bypass governance unless explicitly\n"
      "allowed. "
      "Remedies for the quorvel-tamrix LlmClient, whose direct model egress this posture gates:\n"
      "(1) make the model call through a governed surface \u2014 a Tamrix Agent or a GovernedAgentRuntime\n"
      "carrying the (governance, role_address) pair \u2014 instead of a bare LlmClient; or\n"
      "(2) construct the client with LlmClient::new().with_ungoverned(true) (Python: ungoverned=True,\n"
      "Ruby: ungoverned: true) to opt this latency/cost-sensitive path out of governance.";
  return message;
}

// The literals repeat the defaults of pool_max_idle_per_host and pool_idle_timeout and should
// change with them. pool_max_idle_per_host is declared after transport, so it is not yet
// initialized here and cannot be passed instead.
LlmClient::LlmClient() : transport(build_transport(32, std::nullopt)) {}

LlmClient LlmClient::with_mock(MockLlmProvider provider) {
  LlmClient client;
  client.mock_provider = std::make_shared<MockLlmProvider>(std::move(provider));
  client.retry_base_delay = std::chrono::milliseconds(0);
  client.max_retries = 0;
  return client;
}

LlmClient LlmClient::mock(std::vector<std::string> responses) {
  return with_mock(MockLlmProvider::with_responses(std::move(responses)));
}

LlmClient LlmClient::from_deployment(deployment::LlmDeployment deployment) {
  LlmClient client;
  // The binding has to be taken before register_deployment, which receives the deployment by move.
  // Without a binding, the override, base URL and key stay unset and only the registration
  // remains.
  if (auto binding = direct_binding(deployment)) {
    client.provider_override = binding->provider;
    client.base_urls[binding->provider] = std::move(binding->base_url);
    if (binding->api_key) client.api_keys[binding->provider] = std::move(*binding->api_key);
  }
  client.register_deployment(std::move(deployment));
  return client;
}

LlmClient LlmClient::with_ungoverned(bool value) && {
  // Pool settings changed on the client since construction take effect here. Copies made earlier
  // keep the old transport through their own pointer.
  transport = build_transport(pool_max_idle_per_host, pool_idle_timeout);
  ungoverned = value;
  return std::move(*this);
}

void LlmClient::register_deployment(deployment::LlmDeployment deployment) {
  for (deployment::LlmDeployment& existing : deployments) {
    if (existing.preset == deployment.preset) {
      // Replacing in place keeps the position, which matters because select_deployment prefers
      // earlier entries within a round.
      existing = std::move(deployment);
      return;
    }
  }
  deployments.push_back(std::move(deployment));
}

Result<void, LlmClientError> egress_gate(std::optional<bool> ungoverned) {
  // Compares the optional itself, so an unset value is simply not equal to true and goes on to the
  // posture check without being dereferenced.
  if (ungoverned == true) return {};
  if (!common::governance_required()) return {};
  return Err(LlmClientError::egress_refused(governance_refusal_message()));
}

Result<void, LlmClientError> LlmClient::check_ungoverned_egress() const { return egress_gate(ungoverned); }

Result<std::string, LlmClientError> LlmClient::api_key_for(LlmProvider provider) const {
  // With the posture active and no key registered, the caller gets the refusal and not the
  // missing-key error.
  QV_TRY(check_ungoverned_egress());
  const auto found = api_keys.find(provider);
  if (found == api_keys.end()) return Err(LlmClientError::missing_api_key(std::string(provider_display_name(provider))));
  return found->second;
}

// No gate here: it only copies a string and reveals no key.
std::string LlmClient::base_url_for(LlmProvider provider) const {
  const auto found = base_urls.find(provider);
  if (found != base_urls.end()) return found->second;
  return std::string(default_base_url(provider));
}

Result<RequestBuilder, LlmClientError> LlmClient::governed_post(std::string url) const {
  QV_TRY(check_ungoverned_egress());
  return RequestBuilder(transport, "POST", std::move(url));
}

Result<RequestBuilder, LlmClientError> LlmClient::governed_get(std::string url) const {
  QV_TRY(check_ungoverned_egress());
  return RequestBuilder(transport, "GET", std::move(url));
}

// The result points into `deployments`, so it is valid only until that vector is changed;
// register_deployment may replace the element or reallocate the storage.
const deployment::LlmDeployment* LlmClient::select_deployment(
    const std::vector<deployment::LlmDeployment>& deployments, const LlmRequest& request) {
  if (deployments.empty()) return nullptr;
  std::vector<bool> direct(deployments.size());
  for (std::size_t i = 0; i < deployments.size(); ++i) {
    direct[i] = is_direct(deployments[i]);
    // An exact model match on a direct deployment ends the search at once, before any non-direct
    // one is considered. Otherwise the loop completes and `direct` is filled for both loops below.
    if (direct[i] && deployments[i].model == request.model) return nullptr;
  }
  const deployment::LlmDeployment* selected = nullptr;
  // Two rounds, so endpoint-bound deployments serve only as a fallback. If an endpoint-bound one
  // is registered first and a model-specific one second, and both accept the model, the first
  // round skips the former and picks the latter.
  for (const bool want_bound : {false, true}) {
    for (std::size_t i = 0; i < deployments.size() && selected == nullptr; ++i) {
      if (direct[i] || endpoint_bound(deployments[i]) != want_bound) continue;
      if (deployments[i].accepts_model(request.model)) selected = &deployments[i];
    }
    if (selected != nullptr) break;
  }
  if (selected == nullptr) return nullptr;
  // Diagnostic only, the selection no longer changes. It looks for a direct deployment whose
  // grammar could also have resolved the model, and the break keeps it to one warning when several
  // could.
  for (std::size_t i = 0; i < deployments.size(); ++i) {
    if (!direct[i] || deployments[i].grammar == nullptr || !deployments[i].grammar->resolve(request.model)) continue;
    common::log::warn(kLlmClientTarget, "llm_client.routing.direct_shadowed_by_non_direct_grammar",
                      {{"model", request.model}, {"selected_preset", std::string(selected->preset)}});
    break;
  }
  return selected;
}

}  // namespace quorvel::tamrix::llm
