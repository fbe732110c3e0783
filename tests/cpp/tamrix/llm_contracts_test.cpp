/*
 * Pins the exact text that error values, tool schemas and request metrics produce. The error and
 * schema tests build a value, render it and compare the whole string, so a change of wording, key
 * order or punctuation fails them. The metrics test works through a recorder shared by the
 * process: it has to be drained first, then the record calls are made, and then the captured lines
 * are compared in order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tamrix/llm/recording_recorder.hpp"
#include "core/value/json.hpp"
#include "tamrix/error/agent_error.hpp"
#include "tamrix/llm/llm_client_error.hpp"
#include "tamrix/observability/llm_metrics.hpp"
#include "tamrix/tool/tool_def.hpp"

namespace quorvel::tamrix {
namespace {

using llm::LlmClientError;

TEST(LlmClientErrorText, EveryKind) {
  // One row holds an error, the name expected from kind_name() and the message expected from
  // to_string().
  struct Case {
    LlmClientError error;
    const char* kind;
    const char* text;
  };
  // Several rows pin what a message holds back: the URL login `u:pw` becomes `***`, a bad
  // per-request key shows only its length, and the rejected model id "a b" shows length 3 and a
  // fingerprint but not its text. Wrapped errors put their own prefix before the inner message,
  // while the egress text passes through unchanged, line break included. The 1.5 row shows that
  // non_finite_sampling formats whatever number it is given and does not check that it is
  // non-finite.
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
      {LlmClientError::model_id_rejected(SpliceSafetyError::charset("a b")), "ModelIdRejected",
       "model id rejected before URL path splice: value failed splice-safety charset check (len=3, fp=04833892)"},
      {LlmClientError::auth(AuthError::credential_expired()), "Auth",
       "auth error: auth credential expired; refresh required"},
      {LlmClientError::bedrock_preset(DeploymentError::auth(AuthError::region_not_allowed("us-west-1"))),
       "BedrockPreset", "bedrock preset error: region not in allowlist: us-west-1"},
      {LlmClientError::bedrock_preset(DeploymentError::endpoint(EndpointErrorKind::CloudMetadata)), "BedrockPreset",
       "bedrock preset error: endpoint targets a cloud metadata service"},
      {LlmClientError::from_env(FromEnvError::missing_env_var("GROQ_API_KEY")), "FromEnv",
       "from_env error: required environment variable 'GROQ_API_KEY' is not set or empty"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.kind_name(), c.kind);
    EXPECT_EQ(c.error.to_string(), c.text);
  }
  // Equality covers the contents and not just the kind: the second pair differs only in status, 1
  // against 2, and must compare unequal.
  EXPECT_EQ(LlmClientError::api_error("a", 1, "b"), LlmClientError::api_error("a", 1, "b"));
  EXPECT_FALSE(LlmClientError::api_error("a", 1, "b") == LlmClientError::api_error("a", 2, "b"));
}

TEST(AgentErrorText, SerializationAndProviderDetection) {
  EXPECT_EQ(AgentError::serialization("missing x").to_string(), "serialization error: missing x");
  // The model name keeps its case and slash inside the quotes.
  EXPECT_EQ(AgentError::unknown_provider("Meta/X").to_string(),
            "LLM provider detection failed for model 'Meta/X': unknown prefix");
  const auto bad = core::json::read("[1,");
  ASSERT_FALSE(bad);
  // The reason is taken from the reader's own error, which leaves this check to pin only the
  // prefix and the position suffix.
  EXPECT_EQ(AgentError::json_syntax(bad.error()).to_string(),
            "serialization error: " + bad.error().reason + " at line 1 column 3");
}

TEST(ToolDefSchema, OpenAiForm) {
  // A tool with just a name still writes every key: the description as an empty string, properties
  // as an empty object and required as an empty array.
  ToolDef none;
  none.name = "noop";
  EXPECT_EQ(core::json::write(none.to_openai_schema()),
            R"({"function":{"description":"","name":"noop","parameters":{"properties":{},"required":[],)"
            R"("type":"object"}},"type":"function"})");
  ToolDef t;
  t.name = "search";
  t.description = "Search things";
  // The rows cover the optional parts. A present but empty list of allowed values writes
  // `"enum":[]`, while an absent one leaves the key out, as does an absent parameter description.
  // The name "limit" comes twice on purpose, to show how duplicates are treated.
  t.params = {
      ToolParam{std::vector<std::string>{"a", "b"}, "mode", "how", true, ToolParamType::String},
      ToolParam{std::vector<std::string>{}, "tags", std::nullopt, false, ToolParamType::Array},
      ToolParam{std::nullopt, "limit", std::nullopt, true, ToolParamType::Integer},
      ToolParam{std::nullopt, "limit", "replaced", true, ToolParamType::Number},
      ToolParam{std::nullopt, "on", std::nullopt, false, ToolParamType::Boolean},
      ToolParam{std::nullopt, "meta", std::nullopt, false, ToolParamType::Object},
  };
  // Properties are keyed and sorted by name, so the second "limit" replaces the first and leaves
  // type number with the description "replaced". The required list is built per parameter in
  // declaration order without removing duplicates, which gives mode, limit, limit.
  EXPECT_EQ(core::json::write(t.to_openai_schema()),
            R"({"function":{"description":"Search things","name":"search","parameters":{"properties":{)"
            R"("limit":{"description":"replaced","type":"number"},"meta":{"type":"object"},)"
            R"("mode":{"description":"how","enum":["a","b"],"type":"string"},"on":{"type":"boolean"},)"
            R"("tags":{"enum":[],"type":"array"}},"required":["mode","limit","limit"],"type":"object"}},)"
            R"("type":"function"})");
}

TEST(RequestMetrics, ThreeMetricsOnTheGlobalRecorder) {
  llm::testing::RecordingRecorder* recorder = &llm::testing::installed_recorder();
  // Drains what earlier tests in the same process recorded, because the final comparison covers
  // the whole list.
  recorder->take();
  const std::string long_label = llm::testing::expected_model_label("a-model-name-longer-than-twenty");
  const std::string gpt = llm::testing::expected_model_label("gpt-4o");
  // Seconds and nanoseconds arrive separately: 1 s and 500000000 ns become 1.500000 in the
  // histogram. The last argument marks a failure, and here it is false, so no error counter
  // appears for this call.
  record_llm_request("OpenAI", "gpt-4o", "stop", 1, 500000000, false);
  record_llm_request("Anthropic", "a-model-name-longer-than-twenty", "max_iterations", 0, 0, true);
  // The order counts as well: request counter, then the error counter if the call failed, then the
  // histogram. Two calls therefore give five lines. The finish reason is a label of the histogram
  // alone.
  EXPECT_EQ(recorder->take(),
            (std::vector<std::string>{
                "counter quorvel_llm_requests_total{provider=OpenAI;model=" + gpt + ";} +1",
                "histogram quorvel_llm_request_duration_seconds{provider=OpenAI;model=" + gpt +
                    ";finish_reason=stop;} 1.500000",
                "counter quorvel_llm_requests_total{provider=Anthropic;model=" + long_label + ";} +1",
                "counter quorvel_llm_errors_total{provider=Anthropic;model=" + long_label + ";} +1",
                "histogram quorvel_llm_request_duration_seconds{provider=Anthropic;model=" + long_label +
                    ";finish_reason=max_iterations;} 0.000000",
            }));
}

}  // namespace
}  // namespace quorvel::tamrix
