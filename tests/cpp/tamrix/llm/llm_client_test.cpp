#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/governance_posture.hpp"
#include "common/log.hpp"
#include "tamrix/llm/client_fixtures.hpp"
#include "tamrix/llm/deployment/model_grammar.hpp"
#include "tamrix/llm/error_body_redaction.hpp"
#include "tamrix/llm/llm_client.hpp"

namespace quorvel::tamrix::llm {
namespace {

using deployment::ApiKeyAuth;
using deployment::ApiKeyPlacement;
using deployment::LlmDeployment;
using deployment::model_grammar;
using deployment::WireProtocol;

// Forces the posture for one test and lets the environment decide again
// afterwards.
class Posture {
 public:
  explicit Posture(bool on) { common::set_governance_required(on); }
  ~Posture() { common::clear_governance_required_override(); }
  Posture(const Posture&) = delete;
  Posture& operator=(const Posture&) = delete;
};

// `preset` is a literal: the record keeps presets as static texts.
LlmDeployment deployment_of(std::string_view preset, std::string_view base_url, std::string_view grammar,
                            std::optional<std::string> model = std::nullopt) {
  LlmDeployment d;
  d.preset = preset;
  d.endpoint.base_url = testing::url_of(base_url);
  d.grammar = model_grammar(grammar);
  d.model = std::move(model);
  return d;
}

TEST(LlmProviderTable, FromModel) {
  struct Case {
    const char* model;
    const char* expected;
  };
  const Case cases[] = {
      {"GPT-4o", "OpenAI"},
      {"o3-mini", "OpenAI"},
      {"O4-MINI", "OpenAI"},
      {"Claude-3-Opus", "Anthropic"},
      {"gemini-1.5-pro", "Google"},
      {"mixtral-8x7b", "Mistral"},
      {"command-r", "Cohere"},
      {"deepseek-chat", "DeepSeek"},
      {"ai/smollm2", "Docker"},
      {"hf/meta-llama/Llama-3-8B", "HuggingFace"},
      {"llama3.1", "Ollama"},
      {"llama-3", "Ollama"},
      {"CodeLlama-7b", "Ollama"},
      {"phi-3", "Ollama"},
      {"sonar-pro", "Perplexity"},
      {"pplx-70b", "Perplexity"},
      {"\xC4\xB0LLAMA", "LLM provider detection failed for model '\xC4\xB0LLAMA': unknown prefix"},
      {"meta-llama/Llama-3", "LLM provider detection failed for model 'meta-llama/Llama-3': unknown prefix"},
      {"o3", "LLM provider detection failed for model 'o3': unknown prefix"},
      {"phi3", "LLM provider detection failed for model 'phi3': unknown prefix"},
      {"", "LLM provider detection failed for model '': unknown prefix"},
  };
  for (const Case& c : cases) {
    auto provider = provider_from_model(c.model);
    EXPECT_EQ(provider ? std::string(provider_display_name(*provider)) : provider.error().to_string(), c.expected)
        << c.model;
  }
}

TEST(LlmProviderTable, BaseUrls) {
  LlmClient client;
  EXPECT_EQ(client.base_url_for(LlmProvider::Ollama), "http://127.0.0.1:11434/v1");
  EXPECT_EQ(client.base_url_for(LlmProvider::Docker), "http://127.0.0.1:12434/engines/llama.cpp/v1");
  EXPECT_EQ(client.base_url_for(LlmProvider::Google), "https://generativelanguage.googleapis.com/v1beta");
  EXPECT_EQ(client.base_url_for(LlmProvider::Cohere), "https://api.cohere.com/v2");
  for (std::size_t i = 0; i < kLlmProviderCount; ++i) {
    const auto p = static_cast<LlmProvider>(i);
    EXPECT_FALSE(client.base_url_for(p).empty()) << provider_display_name(p);
  }
  client.base_urls[LlmProvider::OpenAI] = "https://proxy.example/v1";
  EXPECT_EQ(client.base_url_for(LlmProvider::OpenAI), "https://proxy.example/v1");
}

TEST(LlmClientConstruction, Defaults) {
  const LlmClient plain;
  EXPECT_EQ(plain.max_retries, 3U);
  EXPECT_EQ(plain.retry_base_delay, std::chrono::seconds(1));
  EXPECT_EQ(plain.request_timeout, std::chrono::seconds(60));
  EXPECT_EQ(plain.pool_max_idle_per_host, 32U);
  EXPECT_EQ(plain.transport->settings().max_idle_per_host, 32U);
  EXPECT_TRUE(plain.stream_include_usage);
  EXPECT_FALSE(plain.api_key_header);
  EXPECT_FALSE(plain.ungoverned.has_value());
  EXPECT_EQ(plain.mock_provider, nullptr);

  const LlmClient mock = LlmClient::mock({"a"});
  EXPECT_EQ(mock.max_retries, 0U);
  EXPECT_EQ(mock.retry_base_delay, std::chrono::milliseconds(0));
  EXPECT_EQ(mock.request_timeout, std::chrono::seconds(60));
  ASSERT_NE(mock.mock_provider, nullptr);

  // Copies share the transport and the mock.
  const LlmClient copy = mock;
  EXPECT_EQ(copy.transport, mock.transport);
  EXPECT_EQ(copy.mock_provider, mock.mock_provider);

  LlmClient tuned;
  tuned.pool_max_idle_per_host = 4;
  tuned.pool_idle_timeout = std::chrono::seconds(5);
  tuned.max_retries = 9;
  const auto old_transport = tuned.transport;
  const LlmClient rebuilt = std::move(tuned).with_ungoverned(true);
  EXPECT_NE(rebuilt.transport, old_transport);
  EXPECT_EQ(rebuilt.transport->settings().max_idle_per_host, 4U);
  EXPECT_EQ(rebuilt.transport->settings().idle_timeout, std::chrono::seconds(5));
  EXPECT_EQ(rebuilt.ungoverned, true);
  EXPECT_EQ(rebuilt.max_retries, 9U);
}

TEST(LlmClientGate, RefusesUnlessUngoverned) {
  const std::string expected =
      "A bare un-governed real-egress client was constructed while the QUORVEL_GOVERNANCE_REQUIRED\n"
      "posture is active \u2014 a direct model call must not bypass governance unless explicitly\n"
      "allowed. Remedies for the quorvel-tamrix LlmClient, whose direct model egress this posture gates:\n"
      "(1) make the model call through a governed surface \u2014 a Tamrix Agent or a GovernedAgentRuntime\n"
      "carrying the (governance, role_address) pair \u2014 instead of a bare LlmClient; or\n"
      "(2) construct the client with LlmClient::new().with_ungoverned(true) (Python: ungoverned=True,\n"
      "Ruby: ungoverned: true) to opt this latency/cost-sensitive path out of governance.";
  LlmClient keyed;
  keyed.api_keys[LlmProvider::Anthropic] = "sk-ant-present";
  {
    Posture on(true);
    auto refused = keyed.api_key_for(LlmProvider::Anthropic);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), LlmClientError::Kind::EgressRefused);
    EXPECT_EQ(refused.error().to_string(), expected);
    EXPECT_FALSE(keyed.api_key_for(LlmProvider::Google));  // the same refusal: nothing says a key is missing
    EXPECT_EQ(keyed.api_key_for(LlmProvider::Google).error().to_string(), expected);
    EXPECT_FALSE(keyed.governed_post("https://api.example/v1"));
    EXPECT_FALSE(keyed.governed_get("https://api.example/v1"));
    EXPECT_FALSE(keyed.check_ungoverned_egress());

    LlmClient explicit_false = LlmClient(keyed).with_ungoverned(false);
    EXPECT_EQ(explicit_false.check_ungoverned_egress().error().to_string(), expected);

    LlmClient opted_out = LlmClient(keyed).with_ungoverned(true);
    EXPECT_EQ(*opted_out.api_key_for(LlmProvider::Anthropic), "sk-ant-present");
    EXPECT_TRUE(opted_out.governed_post("https://api.example/v1"));
    EXPECT_TRUE(opted_out.check_ungoverned_egress());
  }
  Posture off(false);
  EXPECT_EQ(*keyed.api_key_for(LlmProvider::Anthropic), "sk-ant-present");
  EXPECT_EQ(keyed.api_key_for(LlmProvider::Google).error().to_string(), "missing API key for provider: Google");
  auto post = keyed.governed_post("https://api.example/v1/chat");
  ASSERT_TRUE(post);
  EXPECT_EQ(post->request().method, "POST");
  EXPECT_EQ(keyed.governed_get("https://api.example/v1/models")->request().method, "GET");
}

TEST(LlmClientDeployment, FromDeploymentBindsDirectProviders) {
  struct Case {
    const char* preset;
    const char* base_url;
    bool keyed;
    std::optional<LlmProvider> provider;
    const char* bound_url;
  };
  const Case cases[] = {
      {"anthropic", "https://h/v1/", true, LlmProvider::Anthropic, "https://h/v1"},
      {"anthropic_compatible", "https://h", false, LlmProvider::Anthropic, "https://h/v1"},
      {"anthropic_from_env", "https://h/api//", true, LlmProvider::Anthropic, "https://h/api/v1"},
      {"groq", "https://api.groq.example/openai/v1/", true, LlmProvider::OpenAI, "https://api.groq.example/openai/v1"},
      {"ollama", "http://127.0.0.1:11434/v1", false, LlmProvider::Ollama, "http://127.0.0.1:11434/v1"},
      {"docker_model_runner", "http://127.0.0.1:12434/x/", false, LlmProvider::Docker, "http://127.0.0.1:12434/x"},
      {"deepseek_from_env", "https://d", true, LlmProvider::DeepSeek, "https://d"},
      {"bedrock_claude", "https://bedrock.example", true, std::nullopt, ""},
      {"vertex_gemini", "https://vertex.example", true, std::nullopt, ""},
      {"azure_openai", "https://azure.example", true, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    LlmDeployment d = deployment_of(c.preset, c.base_url, "openai_chat");
    if (c.keyed) d.auth = ApiKeyAuth::make("key-of-" + std::string(c.preset), ApiKeyPlacement::Bearer);
    const LlmClient client = LlmClient::from_deployment(d);
    ASSERT_EQ(client.deployments.size(), 1U);
    EXPECT_EQ(client.deployments[0].preset, c.preset);
    EXPECT_EQ(client.provider_override, c.provider) << c.preset;
    if (!c.provider) {
      EXPECT_TRUE(client.base_urls.empty()) << c.preset;
      EXPECT_TRUE(client.api_keys.empty()) << c.preset;
      continue;
    }
    EXPECT_EQ(client.base_urls.at(*c.provider), c.bound_url) << c.preset;
    if (c.keyed) {
      EXPECT_EQ(client.api_keys.at(*c.provider), "key-of-" + std::string(c.preset));
    } else {
      EXPECT_TRUE(client.api_keys.empty()) << c.preset;
    }
  }
}

TEST(LlmClientDeployment, RegisteringAPresetAgainReplacesItInPlace) {
  LlmClient client = LlmClient::from_deployment(deployment_of("groq", "https://one", "openai_chat", "m1"));
  client.register_deployment(deployment_of("bedrock_claude", "https://b", "openai_chat"));
  client.register_deployment(deployment_of("groq", "https://two", "openai_chat", "m2"));
  ASSERT_EQ(client.deployments.size(), 2U);
  EXPECT_EQ(client.deployments[0].preset, "groq");
  EXPECT_EQ(client.deployments[0].endpoint.base_url.serialize(), "https://two/");
  EXPECT_EQ(client.deployments[0].model, "m2");
  EXPECT_EQ(client.deployments[1].preset, "bedrock_claude");
}

TEST(LlmClientDeployment, PathStyles) {
  struct Case {
    const char* preset;
    PathStyle expected;
  };
  const Case cases[] = {
      {"vertex_claude", {PathStyleKind::VertexPublisher, "anthropic"}},
      {"vertex_gemini", {PathStyleKind::VertexPublisher, "google"}},
      {"vertex_maas", {PathStyleKind::VertexOpenAi, ""}},
      {"vertex_llama", {PathStyleKind::VertexOpenAi, ""}},
      {"vertex_mistral", {PathStyleKind::VertexOpenAi, ""}},
      {"vertex_endpoint", {PathStyleKind::VertexOpenAi, ""}},
      {"bedrock_claude", {PathStyleKind::BedrockInvoke, ""}},
      {"bedrock_llama", {PathStyleKind::BedrockInvoke, ""}},
      {"bedrock_titan", {PathStyleKind::BedrockInvoke, ""}},
      {"bedrock_cohere", {PathStyleKind::BedrockInvoke, ""}},
      {"bedrock_mistral", {PathStyleKind::BedrockInvoke, ""}},
      {"Vertex_claude", {PathStyleKind::Plain, ""}},
      {"openai", {PathStyleKind::Plain, ""}},
      {"", {PathStyleKind::Plain, ""}},
  };
  for (const Case& c : cases) EXPECT_EQ(path_style_for_preset(c.preset), c.expected) << c.preset;
}

TEST(LlmClientDeployment, SelectDeployment) {
  auto capture = common::log::CaptureSink::install();
  LlmRequest r;
  r.model = "claude-3-opus";
  const auto pick = [&](const std::vector<LlmDeployment>& list) {
    const LlmDeployment* d = LlmClient::select_deployment(list, r);
    return d == nullptr ? std::string("none") : std::string(d->preset);
  };
  const LlmDeployment endpoint = deployment_of("vertex_endpoint", "https://e", "vertex_endpoint");
  const LlmDeployment bedrock = deployment_of("bedrock_claude", "https://b", "anthropic_messages");
  const LlmDeployment direct = deployment_of("anthropic", "https://a", "anthropic_messages");
  LlmDeployment pinned = direct;
  pinned.model = "claude-3-opus";
  LlmDeployment restricted = deployment_of("bedrock_llama", "https://l", "openai_chat");
  restricted.allowed_models.emplace();  // accepts nothing

  EXPECT_EQ(pick({}), "none");
  EXPECT_EQ(pick({endpoint}), "vertex_endpoint");
  EXPECT_EQ(pick({endpoint, bedrock}), "bedrock_claude");
  EXPECT_EQ(pick({bedrock, endpoint}), "bedrock_claude");
  EXPECT_EQ(pick({restricted, endpoint}), "vertex_endpoint");
  EXPECT_EQ(pick({direct}), "none");
  EXPECT_EQ(pick({bedrock, pinned}), "none");
  EXPECT_TRUE(capture->find("llm_client.routing.direct_shadowed_by_non_direct_grammar").empty());

  EXPECT_EQ(pick({direct, bedrock, direct}), "bedrock_claude");
  const auto shadowed = capture->find("llm_client.routing.direct_shadowed_by_non_direct_grammar");
  ASSERT_EQ(shadowed.size(), 1U);
  EXPECT_EQ(shadowed[0].to_string(),
            "WARN quorvel_tamrix::llm::client: llm_client.routing.direct_shadowed_by_non_direct_grammar "
            "model=claude-3-opus selected_preset=bedrock_claude");

  r.model = "bad model";  // no grammar resolves it
  EXPECT_EQ(pick({bedrock, endpoint}), "none");
}

TEST(ErrorBodyRedaction, Passes) {
  const std::string run = "abcdefghij";
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {R"({"access_token":"abc","x":1})", R"({"access_token":"***","x":1})"},
      {R"({"access_token": "abc"})", R"({"access_token": "abc"})"},
      {"Authorization: Bearer tok, x", "Authorization: Bearer ***, x"},
      {"Bearer a\tBearer b]Bearer c}Bearer", "Bearer ***\tBearer ***]Bearer ***}Bearer"},
      {"bearer tok", "bearer tok"},
      {run + "." + run + "." + run, "***.***.***"},
      {"x " + run + "-_." + run + "." + run + "zz.y", "x ***.***.***.y"},
      {run + "." + run + ".short", run + "." + run + ".short"},
      {"123456789." + run + "." + run + "." + run, "123456789.***.***.***"},
      {R"({"password":"p","secret":"s","apiKey":"k","clientSecret":"c"})",
       R"({"password":"***","secret":"***","apiKey":"***","clientSecret":"***"})"},
      {R"({"refresh_token":"unterminated)", R"({"refresh_token":"***)"},
      {R"({"idToken":"a\"b"})", R"({"idToken":"***"b"})"},
      {R"({"error":{"message":"Bearer sk-live-123\"","session_token":"q"}})",
       R"({"error":{"message":"Bearer ***\"","session_token":"***"}})"},
      {"", ""},
      {"nothing to see", "nothing to see"},
  };
  for (const Case& c : cases) EXPECT_EQ(redact_error_body(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace quorvel::tamrix::llm
