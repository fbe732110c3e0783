// LlmClient::from_env: the selected deployment, the legacy provider keys
// and the Bedrock bearer-token trio.
#include <array>
#include <utility>

#include "common/log.hpp"
#include "tamrix/llm/deployment/env_text.hpp"
#include "tamrix/llm/deployment/from_env.hpp"
#include "tamrix/llm/deployment/presets.hpp"
#include "tamrix/llm/llm_client.hpp"

namespace quorvel::tamrix::llm {

namespace {

namespace dep = deployment;

// How a legacy key's row builds its deployment when nothing was selected.
enum class LegacyBuild : std::uint8_t { Keyed, Attached, Keyless };

struct LegacyRow {
  const char* variable;
  LlmProvider provider;
  dep::WireProtocol wire;
  LegacyBuild how;
  dep::LlmDeployment (*keyed)(std::string);
  dep::LlmDeployment (*keyless)();
};

constexpr std::array<LegacyRow, 10> kLegacy = {{
    {"OPENAI_API_KEY", LlmProvider::OpenAI, dep::WireProtocol::OpenAiChat, LegacyBuild::Keyed, &dep::openai_with_key,
     nullptr},
    {"ANTHROPIC_API_KEY", LlmProvider::Anthropic, dep::WireProtocol::AnthropicMessages, LegacyBuild::Keyed,
     &dep::anthropic_with_key, nullptr},
    {"GOOGLE_API_KEY", LlmProvider::Google, dep::WireProtocol::GoogleGenerateContent, LegacyBuild::Keyed,
     &dep::google_with_key, nullptr},
    {"MISTRAL_API_KEY", LlmProvider::Mistral, dep::WireProtocol::MistralChat, LegacyBuild::Attached, nullptr,
     &dep::mistral},
    {"COHERE_API_KEY", LlmProvider::Cohere, dep::WireProtocol::CohereGenerate, LegacyBuild::Attached, nullptr,
     &dep::cohere},
    {"OLLAMA_API_KEY", LlmProvider::Ollama, dep::WireProtocol::OllamaNative, LegacyBuild::Keyless, nullptr,
     &dep::ollama_default},
    {"HUGGINGFACE_API_KEY", LlmProvider::HuggingFace, dep::WireProtocol::HuggingFaceInference, LegacyBuild::Attached,
     nullptr, &dep::huggingface},
    {"PERPLEXITY_API_KEY", LlmProvider::Perplexity, dep::WireProtocol::OpenAiChat, LegacyBuild::Attached, nullptr,
     &dep::perplexity},
    {"DEEPSEEK_API_KEY", LlmProvider::DeepSeek, dep::WireProtocol::OpenAiChat, LegacyBuild::Attached, nullptr,
     &dep::deepseek},
    {"DOCKER_MODEL_RUNNER_KEY", LlmProvider::Docker, dep::WireProtocol::OpenAiChat, LegacyBuild::Keyless, nullptr,
     &dep::docker_model_runner},
}};

// A legacy key. Google's GEMINI_API_KEY counts only when GOOGLE_API_KEY is
// absent or not text: a present but empty GOOGLE_API_KEY gives no key.
std::optional<std::string> legacy_key(const LegacyRow& row) {
  if (row.provider != LlmProvider::Google || dep::env_present_as_text(row.variable)) {
    return dep::env_text(row.variable);
  }
  return dep::env_text("GEMINI_API_KEY");
}

dep::LlmDeployment legacy_deployment(const LegacyRow& row, const std::string& key) {
  switch (row.how) {
    case LegacyBuild::Keyed: return row.keyed(key);
    case LegacyBuild::Attached: {
      dep::LlmDeployment d = row.keyless();
      dep::attach_api_key(d, key);
      return d;
    }
    case LegacyBuild::Keyless: break;
  }
  return row.keyless();
}

}  // namespace

Result<LlmClient, LlmClientError> LlmClient::from_env() {
  auto selected = dep::select_deployment_from_env();
  if (!selected) return Err(LlmClientError::from_env(std::move(selected.error())));

  std::vector<dep::LlmDeployment> list;
  std::map<LlmProvider, std::string> keys;
  std::optional<dep::WireProtocol> selected_wire;
  if (*selected) selected_wire = (*selected)->deployment.wire;

  for (const LegacyRow& row : kLegacy) {
    std::optional<std::string> key = legacy_key(row);
    if (!key) continue;
    if (!selected_wire) {
      list.push_back(legacy_deployment(row, *key));
    } else if (row.wire == *selected_wire && common::log::enabled(common::log::Level::Warn)) {
      common::log::warn(dep::kFromEnvTarget, "llm_client.migration.legacy_and_deployment_both_configured",
                        {{"wire_protocol", std::string(dep::wire_protocol_text(row.wire))}});
    }
    keys[row.provider] = std::move(*key);
  }

  LlmClient client;
  if (*selected) client.deployments.push_back(std::move((*selected)->deployment));
  for (dep::LlmDeployment& d : list) client.deployments.push_back(std::move(d));

  if (!selected_wire) {
    if (auto token = dep::env_text("AWS_BEARER_TOKEN_BEDROCK")) {
      dep::BedrockBearerToken bearer(std::move(*token));
      auto region = dep::env_text("AWS_REGION");
      if (!region) return Err(LlmClientError::auth(AuthError::region_required("aws_bearer_token")));
      auto model = dep::env_text("BEDROCK_MODEL_ID");
      if (!model) return Err(LlmClientError::deployment_model_missing("bedrock_claude"));
      auto d = dep::bedrock(dep::kBedrockClaude, *region, std::move(bearer));
      if (!d) return Err(LlmClientError::bedrock_preset(std::move(d.error())));
      d->model = std::move(*model);
      client.register_deployment(std::move(*d));
    }
  }

  if (*selected && (*selected)->mode == dep::SelectionMode::Selector) {
    if (auto binding = direct_binding(client.deployments.front())) {
      client.base_urls[binding->provider] = std::move(binding->base_url);
      if (binding->api_key) keys[binding->provider] = std::move(*binding->api_key);
      client.provider_override = binding->provider;
    }
  }

  if (client.deployments.empty() && keys.empty()) return Err(LlmClientError::no_keys_configured());
  client.api_keys = std::move(keys);
  return client;
}

}  // namespace quorvel::tamrix::llm
