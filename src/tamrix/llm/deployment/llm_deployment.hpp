// LlmDeployment: one validated target for LLM requests: where they go (an
// endpoint the endpoint guard accepted), the dialect spoken, how they are
// authorised, which model ids the target takes, and the name of the preset
// that built it. Deployments come from the presets and from selection from
// the environment, which pass every endpoint through the guard
// (endpoint_guard.hpp); the LLM client takes one by value and reads its
// fields when it routes, builds, authorises and addresses a request.
//
//   d.preset_name()          // "bedrock_claude"
//   d.wire_protocol_kind()   // "anthropic_messages"
//   d.auth_strategy_kind()   // "aws_bearer_token"
//   d.supports().vision      // true
//
// A deployment is read by one thread at a time and may move between
// threads; the strategy and the grammar it shares by reference count are
// safe to use from many threads at once (a strategy's token cache is
// guarded inside it), and every copy of a deployment shares them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "net/url.hpp"
#include "tamrix/llm/deployment/auth_strategy.hpp"
#include "tamrix/llm/deployment/model_grammar.hpp"

namespace quorvel::tamrix::deployment {

// The request and response dialect of a deployment; the number is the stored value.
enum class WireProtocol : std::uint8_t {
  OpenAiChat = 0,
  AnthropicMessages = 1,
  GoogleGenerateContent = 2,
  CohereGenerate = 3,
  MistralChat = 4,
  OllamaNative = 5,
  HuggingFaceInference = 6,
};

// "openai_chat", "anthropic_messages", "google_generate_content",
// "cohere_generate", "mistral_chat", "ollama_native",
// "huggingface_inference"; empty outside the enum.
std::string_view wire_protocol_text(WireProtocol wire) noexcept;

struct Endpoint {
  // Absolute http or https URL the guard accepted; operation paths are
  // appended to its text.
  net::Url base_url;
  // The AWS region of the Bedrock presets, the recorded region of the Vertex
  // ones (identifier_grammars.hpp); unset otherwise.
  std::shared_ptr<const std::string> region;
};

// What a preset's wire protocol and endpoint can carry at all.
struct Capabilities {
  bool tools = false;
  bool vision = false;
  bool batch = false;
  bool caching = false;
  bool audio = false;
  friend bool operator==(const Capabilities&, const Capabilities&) = default;
};

// The capability row of a preset name, compared exactly (case-sensitive);
// every unlisted name has none.
Capabilities preset_capabilities(std::string_view preset) noexcept;

struct LlmDeployment {
  Endpoint endpoint;
  // Unset for every preset; set by the from-environment builders.
  std::optional<std::string> model;
  // The Azure "api-version" query value ("2024-10-21" unless replaced).
  std::optional<std::string> api_version;
  // The preset's name, a static text ("openai", "bedrock_claude", ...): the
  // key the client registers the deployment under.
  std::string_view preset;
  std::shared_ptr<const AuthStrategy> auth = static_none();
  std::shared_ptr<const ModelGrammar> grammar;
  WireProtocol wire = WireProtocol::OpenAiChat;
  // The model ids the owner restricted the deployment to; unset admits
  // every id the grammar resolves, an empty set none.
  std::optional<std::set<std::string, std::less<>>> allowed_models;

  // Model admission: the allowed set (if any) holds `model` and the
  // grammar resolves it; a deployment without a grammar admits nothing.
  bool accepts_model(std::string_view model) const;

  std::string_view preset_name() const noexcept { return preset; }
  std::string_view wire_protocol_kind() const noexcept { return wire_protocol_text(wire); }
  // The strategy's kind text ("static_none" when none is attached).
  std::string_view auth_strategy_kind() const noexcept;
  Capabilities supports() const noexcept { return preset_capabilities(preset); }
};

// The cloud preset families whose constructors announce a built deployment.
enum class CloudPreset : std::uint8_t { AzureOpenAi, Bedrock, VertexClaude, VertexGemini, VertexMaas, VertexEndpoint };

// The caller's inputs the announcement repeats, unchanged; a family reads
// only its own (Azure: resource, deployment; Bedrock: region; Vertex:
// project, region).
struct PresetInputs {
  std::string_view resource;
  std::string_view deployment;
  std::string_view project;
  std::string_view region;
};

inline constexpr std::string_view kPresetsTarget = "quorvel_tamrix::llm::deployment::presets";

// The INFO event a cloud preset emits once every check has passed
// (target kPresetsTarget): "llm.deployment.<family>.constructed" with
// `deployment_preset`, the family's inputs and `auth_strategy_kind`.
void log_deployment_constructed(CloudPreset family, const LlmDeployment& deployment, const PresetInputs& inputs);

}  // namespace quorvel::tamrix::deployment
