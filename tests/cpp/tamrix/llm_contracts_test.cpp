#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tamrix/llm/recording_recorder.hpp"
#include "core/value/json.hpp"
#include "tamrix/agent_error.hpp"
#include "tamrix/llm/deployment/auth_strategy.hpp"
#include "tamrix/llm/deployment/endpoint_guard.hpp"
#include "tamrix/llm/deployment/llm_deployment.hpp"
#include "tamrix/llm/deployment/model_grammar.hpp"
#include "tamrix/llm/llm_client_error.hpp"
#include "tamrix/llm/request_metrics.hpp"
#include "tamrix/tool/tool_def.hpp"

namespace quorvel::tamrix {
namespace {

using llm::LlmClientError;

TEST(LlmClientErrorText, EveryKind) {
  struct Case {
    LlmClientError error;
    const char* kind;
    const char* text;
  };
  const Case cases[] = {
      {LlmClientError::http(net::NetError::make(net::NetError::Kind::Connect, "https://u:pw@h/x")), "Http",
       "HTTP error: could not connect: https://***@h/x"},
      {LlmClientError::api_error("OpenAI", 429, "slow down"), "ApiError", "API error from OpenAI: 429 - slow down"},
      {LlmClientError::missing_api_key("Anthropic"), "MissingApiKey", "missing API key for provider: Anthropic"},
      {LlmClientError::invalid_api_key_bytes(5), "InvalidApiKeyBytes",
       "per-request api_key contains a control character or non-ASCII byte (len=5)"},
      {LlmClientError::unsupported_provider("x"), "UnsupportedProvider", "unsupported provider for model: x"},
      {LlmClientError::deserialization("bad"), "Deserialization", "deserialization error: bad"},
      {LlmClientError::no_keys_configured(), "NoKeysConfigured",
       "no API keys configured; set OPENAI_API_KEY, ANTHROPIC_API_KEY, or GOOGLE_API_KEY"},
      {LlmClientError::ssrf_blocked("URL points to private network"), "SsrfBlocked",
       "SSRF blocked: URL points to private network"},
      {LlmClientError::egress_refused("refused\ntwo lines"), "EgressRefused", "refused\ntwo lines"},
      {LlmClientError::non_finite_sampling("temperature", NAN), "NonFiniteSampling",
       "sampling field 'temperature' must be finite, got NaN"},
      {LlmClientError::non_finite_sampling("top", -INFINITY), "NonFiniteSampling",
       "sampling field 'top' must be finite, got -inf"},
      {LlmClientError::non_finite_sampling("p", 1.5), "NonFiniteSampling", "sampling field 'p' must be finite, got 1.5"},
      {LlmClientError::retries_exhausted(4, "HTTP error: x"), "RetriesExhausted",
       "retries exhausted after 4 attempts: HTTP error: x"},
      {LlmClientError::deployment_model_missing("vertex_endpoint"), "DeploymentModelMissing",
       "deployment preset 'vertex_endpoint' requires a model id but none was set"},
      {LlmClientError::model_id_rejected("value failed splice-safety charset check (len=3, fp=00000000)"),
       "ModelIdRejected",
       "model id rejected before URL path splice: value failed splice-safety charset check (len=3, fp=00000000)"},
      {LlmClientError::auth(deployment::AuthError::refused("token expired")), "Auth", "auth error: token expired"},
      {LlmClientError::bedrock_preset("no region"), "BedrockPreset", "bedrock preset error: no region"},
      {LlmClientError::from_env("no deployment"), "FromEnv", "from_env error: no deployment"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.kind_name(), c.kind);
    EXPECT_EQ(c.error.to_string(), c.text);
  }
  EXPECT_EQ(LlmClientError::api_error("a", 1, "b"), LlmClientError::api_error("a", 1, "b"));
  EXPECT_FALSE(LlmClientError::api_error("a", 1, "b") == LlmClientError::api_error("a", 2, "b"));
}

TEST(AgentErrorText, SerializationAndProviderDetection) {
  EXPECT_EQ(AgentError::serialization("missing x").to_string(), "serialization error: missing x");
  EXPECT_EQ(AgentError::unknown_provider("Meta/X").to_string(),
            "LLM provider detection failed for model 'Meta/X': unknown prefix");
  const auto bad = core::json::read("[1,");
  ASSERT_FALSE(bad);
  EXPECT_EQ(AgentError::json_syntax(bad.error()).to_string(),
            "serialization error: " + bad.error().reason + " at line 1 column 3");
}

TEST(ModelGrammars, OpenGrammars) {
  for (const char* name : {"openai_chat", "google_generate_content", "cohere_generate", "mistral_chat", "ollama_native",
                           "huggingface_inference", "vertex_endpoint", "anthropic_messages"}) {
    const auto grammar = deployment::open_model_grammar(name);
    ASSERT_NE(grammar, nullptr) << name;
    EXPECT_EQ(grammar->name(), name);
    EXPECT_EQ(grammar->is_endpoint_bound(), std::string_view(name) == "vertex_endpoint");
    EXPECT_EQ(grammar, deployment::open_model_grammar(name));  // one shared instance
    auto resolved = grammar->resolve("org/model-1.5:latest@v2_x");
    ASSERT_TRUE(resolved) << name;
    EXPECT_EQ(resolved->model, "org/model-1.5:latest@v2_x");
    EXPECT_EQ(resolved->reasoning, deployment::ReasoningMode::Auto);
    EXPECT_FALSE(resolved->use_max_completion_tokens);
    EXPECT_TRUE(resolved->extra_headers.empty());
    EXPECT_EQ(resolved->temperature_threshold, std::nullopt);
  }
  EXPECT_EQ(deployment::open_model_grammar("bedrock_claude"), nullptr);

  const auto anthropic = deployment::open_model_grammar("anthropic_messages");
  EXPECT_EQ(anthropic->resolve("claude-opus-4-8")->temperature_threshold, 0.0F);
  EXPECT_EQ(anthropic->resolve("claude-opus-4-8-20260101")->temperature_threshold, 0.0F);
  EXPECT_EQ(anthropic->resolve("x-claude-opus-4-8")->temperature_threshold, std::nullopt);
  EXPECT_EQ(deployment::open_model_grammar("openai_chat")->resolve("claude-opus-4-8")->temperature_threshold,
            std::nullopt);

  const std::string too_long(257, 'a');
  for (const std::string& bad : {std::string(), std::string("has space"), std::string("a\nb"), too_long,
                                 std::string("caf\xC3\xA9"), std::string("a#b")}) {
    auto refused = anthropic->resolve(bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error().to_string(), "caller_model failed validation (length " + std::to_string(bad.size()) +
                                               ", fingerprint " + deployment::model_id_fingerprint(bad) + ")");
  }
  EXPECT_TRUE(anthropic->resolve(std::string(256, 'a')));
  EXPECT_EQ(deployment::ModelGrammarError::not_valid_for_grammar("bedrock_titan").to_string(),
            "caller_model is not valid for grammar 'bedrock_titan'");
}

TEST(LlmDeploymentRecord, AcceptsModelAndWireTexts) {
  deployment::LlmDeployment d;
  d.preset = "groq";
  d.grammar = deployment::open_model_grammar("openai_chat");
  EXPECT_TRUE(d.accepts_model("llama-3"));
  EXPECT_FALSE(d.accepts_model("no spaces allowed"));
  d.allowed_models = std::set<std::string, std::less<>>{"llama-3"};
  EXPECT_TRUE(d.accepts_model("llama-3"));
  EXPECT_FALSE(d.accepts_model("llama-4"));
  d.allowed_models->clear();
  EXPECT_FALSE(d.accepts_model("llama-3"));
  d.allowed_models.reset();
  d.grammar = nullptr;
  EXPECT_FALSE(d.accepts_model("llama-3"));
  EXPECT_EQ(d.auth->kind(), "static_none");
  EXPECT_EQ(d.auth->api_key(), std::nullopt);

  const char* texts[] = {"openai_chat",  "anthropic_messages", "google_generate_content", "cohere_generate",
                         "mistral_chat", "ollama_native",      "huggingface_inference"};
  for (std::uint8_t i = 0; i < 7; ++i) {
    EXPECT_EQ(deployment::wire_protocol_text(static_cast<deployment::WireProtocol>(i)), texts[i]);
  }
}

template <class T>
T run(boost::asio::awaitable<T> op) {
  boost::asio::io_context io;
  std::optional<T> out;
  boost::asio::co_spawn(
      io, [&]() -> boost::asio::awaitable<void> { out.emplace(co_await std::move(op)); }, boost::asio::detached);
  io.run();
  return std::move(*out);
}

TEST(ApiKeyAuthStrategy, PlacementsAndKeyRule) {
  struct Case {
    deployment::ApiKeyPlacement placement;
    const char* kind;
    const char* header;
    const char* value;
  };
  const Case cases[] = {
      {deployment::ApiKeyPlacement::Bearer, "api_key_bearer", "Authorization", "Bearer k-1"},
      {deployment::ApiKeyPlacement::XApiKey, "api_key_x_api_key", "x-api-key", "k-1"},
      {deployment::ApiKeyPlacement::XGoogApiKey, "api_key_x_goog_api_key", "x-goog-api-key", "k-1"},
      {deployment::ApiKeyPlacement::AnthropicHeader, "api_key_anthropic", "x-api-key", "k-1"},
  };
  for (const Case& c : cases) {
    const auto auth = deployment::ApiKeyAuth::make("k-1", c.placement);
    EXPECT_EQ(auth->kind(), c.kind);
    EXPECT_EQ(auth->api_key(), "k-1");
    net::Request request;
    request.headers.push_back({"Content-Type", "application/json"});
    auto applied = run(auth->apply(request));
    ASSERT_TRUE(applied);
    ASSERT_EQ(applied->headers.size(), 2U);
    EXPECT_EQ(applied->headers[1], (net::Header{c.header, c.value}));
    EXPECT_EQ(applied->credential_headers, std::vector<std::string>{c.header});
  }
  const auto bad = deployment::ApiKeyAuth::make("k\r\nX-Injected: 1", deployment::ApiKeyPlacement::Bearer);
  EXPECT_EQ(bad->api_key(), std::nullopt);
  auto refused = run(bad->apply(net::Request{}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "API key contains a control character or non-ASCII byte (len=16)");
  EXPECT_EQ(deployment::ApiKeyAuth::make("", deployment::ApiKeyPlacement::Bearer)->api_key(), std::nullopt);
  EXPECT_EQ(deployment::ApiKeyAuth::make("k\xC3\xA9", deployment::ApiKeyPlacement::Bearer)->api_key(), std::nullopt);
}

TEST(EndpointGuard, SsrfCheckUrl) {
  struct Case {
    const char* url;
    const char* refusal;  // nullptr: accepted
  };
  const Case cases[] = {
      {"https://api.example/v1", nullptr},
      {"http://93.184.216.34:8080/", nullptr},
      {"https://[2001:db8::1]/", nullptr},
      {"not a url", "invalid URL: "},
      {"ftp://files.example/", "unsupported URL scheme 'ftp': only http and https are allowed"},
      {"file:///etc/passwd", "unsupported URL scheme 'file': only http and https are allowed"},
      {"http://169.254.169.254/latest/meta-data", "URL points to cloud metadata service"},
      {"http://metadata.google.internal/computeMetadata/v1/", "URL points to cloud metadata service"},
      {"http://METADATA.GOOGLE.INTERNAL./", "URL points to cloud metadata service"},
      {"http://[fd00:ec2::254]/", "URL points to cloud metadata service"},
      {"http://10.0.0.1/", "URL points to private network"},
      {"http://127.0.0.1:11434/v1", "URL points to private network"},
      {"http://0x7f.1/", "URL points to private network"},
      {"http://2130706433/", "URL points to private network"},
      {"http://[::ffff:192.168.0.1]/", "URL points to private network"},
      {"http://localhost:8080/", "URL points to private network"},
      {"http://api.LOCALHOST/", "URL points to private network"},
      {"http://%6c%6fcalhost/", "URL points to private network"},
  };
  for (const Case& c : cases) {
    auto checked = deployment::ssrf_check_url(c.url);
    if (c.refusal == nullptr) {
      EXPECT_TRUE(checked) << c.url << ": " << (checked ? "" : checked.error());
    } else {
      ASSERT_FALSE(checked) << c.url;
      EXPECT_TRUE(checked.error().starts_with(c.refusal)) << c.url << ": " << checked.error();
    }
  }
}

TEST(ToolDefSchema, OpenAiForm) {
  ToolDef none;
  none.name = "noop";
  EXPECT_EQ(core::json::write(none.to_openai_schema()),
            R"({"function":{"description":"","name":"noop","parameters":{"properties":{},"required":[],)"
            R"("type":"object"}},"type":"function"})");
  ToolDef t;
  t.name = "search";
  t.description = "Search things";
  t.params = {
      ToolParam{std::vector<std::string>{"a", "b"}, "mode", "how", true, ToolParamType::String},
      ToolParam{std::vector<std::string>{}, "tags", std::nullopt, false, ToolParamType::Array},
      ToolParam{std::nullopt, "limit", std::nullopt, true, ToolParamType::Integer},
      ToolParam{std::nullopt, "limit", "replaced", true, ToolParamType::Number},
      ToolParam{std::nullopt, "on", std::nullopt, false, ToolParamType::Boolean},
      ToolParam{std::nullopt, "meta", std::nullopt, false, ToolParamType::Object},
  };
  EXPECT_EQ(core::json::write(t.to_openai_schema()),
            R"({"function":{"description":"Search things","name":"search","parameters":{"properties":{)"
            R"("limit":{"description":"replaced","type":"number"},"meta":{"type":"object"},)"
            R"("mode":{"description":"how","enum":["a","b"],"type":"string"},"on":{"type":"boolean"},)"
            R"("tags":{"enum":[],"type":"array"}},"required":["mode","limit","limit"],"type":"object"}},)"
            R"("type":"function"})");
}

TEST(RequestMetrics, ThreeMetricsOnTheGlobalRecorder) {
  llm::testing::RecordingRecorder* recorder = &llm::testing::installed_recorder();
  recorder->take();
  llm::record_llm_request("OpenAI", "gpt-4o", "stop", 1, 500000000, false);
  llm::record_llm_request("Anthropic", "a-model-name-longer-than-twenty", "max_iterations", 0, 0, true);
  EXPECT_EQ(recorder->take(),
            (std::vector<std::string>{
                "counter quorvel_llm_requests_total{provider=OpenAI;model=gpt-4o;} +1",
                "histogram quorvel_llm_request_duration_seconds{provider=OpenAI;model=gpt-4o;finish_reason=stop;} "
                "1.500000",
                "counter quorvel_llm_requests_total{provider=Anthropic;model=__overflow__;} +1",
                "counter quorvel_llm_errors_total{provider=Anthropic;model=__overflow__;} +1",
                "histogram quorvel_llm_request_duration_seconds{provider=Anthropic;model=__overflow__;"
                "finish_reason=max_iterations;} 0.000000",
            }));
}

}  // namespace
}  // namespace quorvel::tamrix
