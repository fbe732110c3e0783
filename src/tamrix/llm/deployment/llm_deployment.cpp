/*
 * Answers questions about a built deployment from fixed tables and announces cloud deployments in
 * the log. Wire names and log events are found by using an enum's number as the index, so those
 * tables must keep the enum's order, while capabilities are found by preset name. Model admission
 * combines the owner's allowed set with the deployment's grammar.
 */
#include "tamrix/llm/deployment/llm_deployment.hpp"

#include <array>

#include "common/log.hpp"

namespace quorvel::tamrix::deployment {

namespace {

// Entry i is the text of the WireProtocol whose value is i, so a swapped pair would mislabel both
// protocols without a compile error.
constexpr std::array<std::string_view, 7> kWireTexts = {
    "openai_chat",   "anthropic_messages", "google_generate_content", "cohere_generate",
    "mistral_chat",  "ollama_native",      "huggingface_inference",
};

struct CapabilityRow {
  std::string_view preset;
  Capabilities caps;
};

// The values are positional, in the order tools, vision, batch, caching, audio. kBedrockText, for
// instance, means tools and batch only. Reordering the fields of Capabilities would silently
// change every row.
constexpr Capabilities kAll{true, true, true, true, true};
constexpr Capabilities kClaude{true, true, true, true, false};
constexpr Capabilities kGemini{true, true, false, true, true};
constexpr Capabilities kVertexClaude{true, true, false, true, false};
constexpr Capabilities kBedrockText{true, false, true, false, false};
constexpr Capabilities kToolsVision{true, true, false, false, false};
constexpr Capabilities kToolsOnly{true, false, false, false, false};

// Each "_from_env", "_compatible" or "_default" name needs its own row, because names are not
// reduced to a family. A preset added without a row reports no capabilities.
constexpr CapabilityRow kCapabilities[] = {
    {"openai", kAll},
    {"openai_from_env", kAll},
    {"openai_compatible", kAll},
    {"azure_openai", kAll},
    {"anthropic", kClaude},
    {"anthropic_from_env", kClaude},
    {"anthropic_compatible", kClaude},
    {"bedrock_claude", kClaude},
    {"google", kGemini},
    {"google_from_env", kGemini},
    {"vertex_gemini", kGemini},
    {"vertex_claude", kVertexClaude},
    {"bedrock_llama", kBedrockText},
    {"bedrock_titan", kBedrockText},
    {"bedrock_mistral", kBedrockText},
    {"bedrock_cohere", kBedrockText},
    {"groq", kToolsVision},
    {"groq_from_env", kToolsVision},
    {"mistral", kToolsVision},
    {"mistral_from_env", kToolsVision},
    {"ollama", kToolsVision},
    {"ollama_default", kToolsVision},
    {"cohere", kToolsOnly},
    {"cohere_from_env", kToolsOnly},
    {"vertex_maas", kToolsOnly},
    {"vertex_llama", kToolsOnly},
    {"vertex_mistral", kToolsOnly},
    {"huggingface_chat", kToolsOnly},
};

// azure is tested first, so project has no effect in a row where azure is true.
struct EventRow {
  std::string_view message;
  bool azure;  // resource and deployment; else region (and project for Vertex)
  bool project;
};

// Indexed by CloudPreset, so the rows must follow the order of its enumerators.
constexpr std::array<EventRow, 6> kEvents = {{
    {"llm.deployment.azure_openai.constructed", true, false},
    {"llm.deployment.bedrock.constructed", false, false},
    {"llm.deployment.vertex_claude.constructed", false, true},
    {"llm.deployment.vertex_gemini.constructed", false, true},
    {"llm.deployment.vertex_maas.constructed", false, true},
    {"llm.deployment.vertex_endpoint.constructed", false, true},
}};

}  // namespace

std::string_view wire_protocol_text(WireProtocol wire) noexcept {
  const auto i = static_cast<std::size_t>(wire);
  return i < kWireTexts.size() ? kWireTexts[i] : std::string_view{};
}

Capabilities preset_capabilities(std::string_view preset) noexcept {
  for (const CapabilityRow& row : kCapabilities) {
    if (row.preset == preset) return row.caps;
  }
  return {};
}

std::string_view LlmDeployment::auth_strategy_kind() const noexcept {
  // auth starts as static_none() but can be set to null, and this branch keeps such a deployment
  // readable.
  return auth != nullptr ? auth->kind() : static_none()->kind();
}

bool LlmDeployment::accepts_model(std::string_view model) const {
  // The set is compared with the id as the caller wrote it, before aliases are resolved. If it
  // holds only "anthropic.claude-sonnet-4-6-v1:0", the alias "claude-sonnet-4-6" is refused.
  if (allowed_models && !allowed_models->contains(model)) return false;
  return grammar != nullptr && grammar->resolve(model).ok();
}

void log_deployment_constructed(CloudPreset family, const LlmDeployment& deployment, const PresetInputs& inputs) {
  const auto i = static_cast<std::size_t>(family);
  // Leaving here when Info is off avoids copying the field texts; a family outside the table logs
  // nothing.
  if (i >= kEvents.size() || !common::log::enabled(common::log::Level::Info)) return;
  const EventRow& row = kEvents[i];
  common::log::Fields fields;
  fields.push_back({"deployment_preset", std::string(deployment.preset)});
  if (row.azure) {
    fields.push_back({"resource", std::string(inputs.resource)});
    fields.push_back({"deployment", std::string(inputs.deployment)});
  } else {
    if (row.project) fields.push_back({"project", std::string(inputs.project)});
    // This is the region the caller gave, which can differ from the recorded one: "eu" is logged
    // as "eu" although vertex_host_for_region records europe-west3.
    fields.push_back({"region", std::string(inputs.region)});
  }
  fields.push_back({"auth_strategy_kind", std::string(deployment.auth_strategy_kind())});
  common::log::info(kPresetsTarget, row.message, std::move(fields));
}

}  // namespace quorvel::tamrix::deployment
