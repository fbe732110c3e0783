// The deployment record: its queries, the capability matrix, model
// admission and the construction events of the cloud presets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/log.hpp"
#include "tamrix/llm/deployment/endpoint_guard.hpp"
#include "tamrix/llm/deployment/llm_deployment.hpp"

namespace quorvel::tamrix::deployment {
namespace {

// Builds deployment records by hand and compares their queries, capability answers, model
// admission and log events with literal expectations. deployment_of passes one fixed URL through
// the endpoint guard and fills preset, grammar, wire and auth, with auth falling back to
// static_none. Preset name, grammar and wire are independent arguments, so a test can vary one
// while the others stay put. The event test needs its capture sink installed before the first log
// call and cleared before each case.
LlmDeployment deployment_of(std::string_view preset, std::string_view grammar, WireProtocol wire,
                            std::shared_ptr<const AuthStrategy> auth = static_none()) {
  LlmDeployment d;
  auto url = guard_and_parse_endpoint("https://api.example.com/v1");
  EXPECT_TRUE(url);
  d.endpoint.base_url = std::move(*url);
  d.preset = preset;
  d.grammar = model_grammar(grammar);
  d.wire = wire;
  d.auth = std::move(auth);
  return d;
}

TEST(LlmDeploymentRecord, WireProtocolBytesAndTexts) {
  // The index doubles as the enum's byte value, so the order here is part of the check: i = 2 must
  // read back google_generate_content, and reordering the enumerators would fail the loop.
  const char* texts[] = {"openai_chat",  "anthropic_messages", "google_generate_content", "cohere_generate",
                         "mistral_chat", "ollama_native",      "huggingface_inference"};
  for (std::uint8_t i = 0; i < 7; ++i) {
    EXPECT_EQ(wire_protocol_text(static_cast<WireProtocol>(i)), texts[i]);
    // Every wire protocol names itself as its grammar does.
    ASSERT_NE(model_grammar(texts[i]), nullptr);
  }
  EXPECT_EQ(static_cast<int>(WireProtocol::HuggingFaceInference), 6);
  EXPECT_EQ(sizeof(WireProtocol), 1U);
  // One step past 6, the value of HuggingFaceInference, the expected answer is an empty text.
  EXPECT_EQ(wire_protocol_text(static_cast<WireProtocol>(7)), "");
}

TEST(LlmDeploymentRecord, QueriesReadTheRecord) {
  const LlmDeployment claude = deployment_of("bedrock_claude", "bedrock_claude", WireProtocol::AnthropicMessages,
                                             AwsBearerTokenAuth::make("ABSK"));
  EXPECT_EQ(claude.preset_name(), "bedrock_claude");
  EXPECT_EQ(claude.wire_protocol_kind(), "anthropic_messages");
  EXPECT_EQ(claude.auth_strategy_kind(), "aws_bearer_token");
  EXPECT_EQ(claude.supports(), (Capabilities{true, true, true, true, false}));

  LlmDeployment keyless = deployment_of("openai", "openai_chat", WireProtocol::OpenAiChat);
  EXPECT_EQ(keyless.auth_strategy_kind(), "static_none");
  // A null strategy must report the same kind as an explicit static_none, and so must the
  // default-constructed record below, so a reader of the kind needs no null check of its own.
  keyless.auth = nullptr;
  EXPECT_EQ(keyless.auth_strategy_kind(), "static_none");
  EXPECT_EQ(LlmDeployment{}.auth_strategy_kind(), "static_none");

  // Copies share the strategy and the grammar.
  const LlmDeployment copy = claude;
  // This compares pointers, so a copy that cloned its strategy would hold equal content at another
  // address and fail.
  EXPECT_EQ(copy.auth, claude.auth);
  EXPECT_EQ(copy.grammar, claude.grammar);
}

TEST(LlmDeploymentRecord, CapabilityMatrix) {
  struct Row {
    std::vector<const char*> presets;
    Capabilities caps;
  };
  // Capabilities are positional flags compared as a whole. The last row mixes presets that have no
  // capabilities with near misses: "OPENAI" and "openai " get the empty set while "openai" gets
  // all five flags, so the lookup goes by exact bytes and an unknown name is not an error.
  const Row rows[] = {
      {{"openai", "openai_from_env", "openai_compatible", "azure_openai"}, {true, true, true, true, true}},
      {{"anthropic", "anthropic_from_env", "anthropic_compatible", "bedrock_claude"}, {true, true, true, true, false}},
      {{"google", "google_from_env", "vertex_gemini"}, {true, true, false, true, true}},
      {{"vertex_claude"}, {true, true, false, true, false}},
      {{"bedrock_llama", "bedrock_titan", "bedrock_mistral", "bedrock_cohere"}, {true, false, true, false, false}},
      {{"groq", "groq_from_env", "mistral", "mistral_from_env", "ollama", "ollama_default"},
       {true, true, false, false, false}},
      {{"cohere", "cohere_from_env", "vertex_maas", "vertex_llama", "vertex_mistral", "huggingface_chat"},
       {true, false, false, false, false}},
      {{"vertex_endpoint", "perplexity", "huggingface", "huggingface_from_env", "together", "fireworks",
        "openrouter", "deepseek", "docker_model_runner", "together_from_env", "deepseek_from_env", "OPENAI", "Openai",
        "openai ", "", "no_such_preset"},
       {}},
  };
  for (const Row& row : rows) {
    for (const char* preset : row.presets) {
      EXPECT_EQ(preset_capabilities(preset), row.caps) << preset;
      // Grammar and wire stay at openai_chat for every preset, so supports() can match the table
      // only if its answer comes from the preset name.
      EXPECT_EQ(deployment_of(preset, "openai_chat", WireProtocol::OpenAiChat).supports(), row.caps) << preset;
    }
  }
}

TEST(LlmDeploymentRecord, ModelAdmission) {
  LlmDeployment d = deployment_of("groq", "openai_chat", WireProtocol::OpenAiChat);
  EXPECT_TRUE(d.accepts_model("llama-3"));
  EXPECT_FALSE(d.accepts_model("no spaces allowed"));
  // Until here no allow-list is set and the grammar alone decides. Once a list exists, an id the
  // grammar would take, such as llama-4, is refused unless it is listed.
  d.allowed_models = std::set<std::string, std::less<>>{"llama-3"};
  EXPECT_TRUE(d.accepts_model("llama-3"));
  EXPECT_FALSE(d.accepts_model("llama-4"));
  // An empty list is not the same as no list: the optional still holds a set, and that set admits
  // nothing.
  d.allowed_models->clear();
  EXPECT_FALSE(d.accepts_model("llama-3"));
  // Dropping the list first makes sure that the refusal below comes from the null grammar and not
  // from the emptied set.
  d.allowed_models.reset();
  d.grammar = nullptr;
  EXPECT_FALSE(d.accepts_model("llama-3"));

  const LlmDeployment bedrock = deployment_of("bedrock_claude", "bedrock_claude", WireProtocol::AnthropicMessages);
  // No allow-list is set, so the catalogue grammar decides: the first id is one of its aliases,
  // while gpt-4o is well formed but unknown to it.
  EXPECT_TRUE(bedrock.accepts_model("claude-sonnet-4-6"));
  EXPECT_FALSE(bedrock.accepts_model("gpt-4o"));
}

TEST(LlmDeploymentRecord, ConstructionEventsOfTheCloudPresets) {
  const auto capture = common::log::CaptureSink::install();
  struct Case {
    CloudPreset family;
    const char* preset;
    const char* message;
    std::vector<common::log::Field> fields;
  };
  // One set of inputs serves every case, and each event must pick out just its own part: Azure
  // logs resource and deployment, Bedrock the region, the Vertex families project and region.
  const PresetInputs inputs{"my-res", "gpt4o", "my-project", "europe-west4"};
  // The family selects the message and the record supplies deployment_preset, which is why the
  // VertexMaas case carries the preset vertex_llama. The fields are listed in the order in which
  // they must be logged.
  const std::vector<Case> cases = {
      {CloudPreset::AzureOpenAi, "azure_openai", "llm.deployment.azure_openai.constructed",
       {{"deployment_preset", "azure_openai"}, {"resource", "my-res"}, {"deployment", "gpt4o"},
        {"auth_strategy_kind", "api_key_x_api_key"}}},
      {CloudPreset::Bedrock, "bedrock_llama", "llm.deployment.bedrock.constructed",
       {{"deployment_preset", "bedrock_llama"}, {"region", "europe-west4"}, {"auth_strategy_kind", "api_key_x_api_key"}}},
      {CloudPreset::VertexClaude, "vertex_claude", "llm.deployment.vertex_claude.constructed",
       {{"deployment_preset", "vertex_claude"}, {"project", "my-project"}, {"region", "europe-west4"},
        {"auth_strategy_kind", "api_key_x_api_key"}}},
      {CloudPreset::VertexGemini, "vertex_gemini", "llm.deployment.vertex_gemini.constructed",
       {{"deployment_preset", "vertex_gemini"}, {"project", "my-project"}, {"region", "europe-west4"},
        {"auth_strategy_kind", "api_key_x_api_key"}}},
      {CloudPreset::VertexMaas, "vertex_llama", "llm.deployment.vertex_maas.constructed",
       {{"deployment_preset", "vertex_llama"}, {"project", "my-project"}, {"region", "europe-west4"},
        {"auth_strategy_kind", "api_key_x_api_key"}}},
      {CloudPreset::VertexEndpoint, "vertex_endpoint", "llm.deployment.vertex_endpoint.constructed",
       {{"deployment_preset", "vertex_endpoint"}, {"project", "my-project"}, {"region", "europe-west4"},
        {"auth_strategy_kind", "api_key_x_api_key"}}},
  };
  for (const Case& c : cases) {
    // Without this, events of earlier cases would pile up and the count of one below would fail
    // from the second case on.
    capture->clear();
    const LlmDeployment d = deployment_of(c.preset, "openai_chat", WireProtocol::OpenAiChat,
                                          ApiKeyAuth::make("sk-never-logged", ApiKeyPlacement::XApiKey));
    log_deployment_constructed(c.family, d, inputs);
    const auto events = capture->events();
    ASSERT_EQ(events.size(), 1U) << c.message;
    EXPECT_EQ(events[0].level, common::log::Level::Info);
    EXPECT_EQ(events[0].target, kPresetsTarget);
    EXPECT_EQ(events[0].message, c.message);
    // The loop below indexes both lists by position, so equal sizes come first; this also catches
    // an extra field that the loop would never reach.
    ASSERT_EQ(events[0].fields.size(), c.fields.size()) << c.message;
    for (std::size_t i = 0; i < c.fields.size(); ++i) {
      EXPECT_EQ(events[0].fields[i].key, c.fields[i].key) << c.message;
      EXPECT_EQ(events[0].fields[i].value, c.fields[i].value) << c.message;
    }
    // Searches the whole rendered line, so the key is caught whether it leaks through the message
    // or through a field.
    EXPECT_EQ(events[0].to_string().find("sk-never-logged"), std::string::npos);
  }
}

}  // namespace
}  // namespace quorvel::tamrix::deployment
