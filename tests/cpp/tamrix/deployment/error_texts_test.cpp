// The texts of the agent framework's and the deployment layer's errors,
// and the conversion of every LLM client error into an agent error.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/value/json.hpp"
#include "net/net_error.hpp"
#include "tamrix/error/agent_error.hpp"
#include "tamrix/error/auth_error.hpp"
#include "tamrix/error/budget_reservation_refusal.hpp"
#include "tamrix/error/deployment_error.hpp"
#include "tamrix/error/retrieval_error.hpp"
#include "tamrix/error/from_env_error.hpp"
#include "tamrix/error/splice_safety.hpp"
#include "tamrix/error/value_fingerprint.hpp"
#include "tamrix/llm/llm_client_error.hpp"

namespace quorvel::tamrix {
namespace {

using llm::LlmClientError;

struct TextCase {
  std::string text;
  std::string expected;
};

void expect_texts(const std::vector<TextCase>& cases) {
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(cases[i].text, cases[i].expected) << "case " << i;
}

TEST(AgentErrorText, EveryKind) {
  expect_texts({
      {AgentError::llm_api("openai", 503, "overloaded").to_string(), "LLM API error from openai: 503 overloaded"},
      {AgentError::unknown_provider("o3").to_string(), "LLM provider detection failed for model 'o3': unknown prefix"},
      {AgentError::missing_api_key("anthropic").to_string(), "API key not set: anthropic"},
      {AgentError::config("x").to_string(), "configuration error: x"},
      {AgentError::tool_not_found("search").to_string(), "tool not found: search"},
      {AgentError::tool_error("boom").to_string(), "tool execution error: boom"},
      {AgentError::max_iterations(4294967295U).to_string(), "max iterations reached: 4294967295"},
      {AgentError::serialization("bad").to_string(), "serialization error: bad"},
      {AgentError::memory("checkpoint not found: abc").to_string(), "memory error: checkpoint not found: abc"},
      {AgentError::signature_mismatch("sig").to_string(), "signature mismatch: sig"},
      {AgentError::stream("cut").to_string(), "stream error: cut"},
      {AgentError::network("reset").to_string(), "network error: reset"},
      {AgentError::rate_limited("openai", 30).to_string(), "rate limited by openai (retry after 30s)"},
      {AgentError::rate_limited("openai", 0).to_string(), "rate limited by openai (retry after 0s)"},
      {AgentError::rate_limited("openai", std::nullopt).to_string(), "rate limited by openai"},
      {AgentError::timeout(120500, 120000).to_string(), "TAOD loop timed out after 120500ms (limit: 120000ms)"},
      {AgentError::circuit_breaker_tripped("planner", 250).to_string(),
       "circuit breaker tripped for agent 'planner', retry after 250ms"},
      {AgentError::circuit_breaker_tripped("planner", std::nullopt).to_string(),
       "circuit breaker tripped for agent 'planner'"},
      {AgentError::hook_blocked("denied").to_string(), "hook blocked execution: denied"},
      {AgentError::other("as is: {}").to_string(), "as is: {}"},
      {AgentError::other("").to_string(), ""},
  });
  EXPECT_EQ(AgentError::timeout(1, 2).kind_name(), "Timeout");
  EXPECT_EQ(AgentError::other("x"), AgentError::other("x"));
  EXPECT_FALSE(AgentError::other("x") == AgentError::config("x"));
}

TEST(AgentErrorText, JsonErrorsKeepTheirPosition) {
  const auto bad = core::json::read("{\n  \"a\": tru }");
  ASSERT_FALSE(bad);
  ASSERT_GT(bad.error().line, 0U);
  EXPECT_EQ(AgentError::json_syntax(bad.error()).to_string(),
            "serialization error: " + bad.error().reason + " at line 2 column " +
                std::to_string(bad.error().column));
  core::json::Error positionless = bad.error();
  positionless.line = 0;
  EXPECT_EQ(AgentError::json_syntax(positionless).to_string(), "serialization error: " + bad.error().reason);
}

TEST(AgentErrorText, FromEveryLlmClientErrorKind) {
  struct Case {
    LlmClientError from;
    AgentError::Kind kind;
    std::string text;
  };
  const std::vector<Case> cases = {
      {LlmClientError::http(net::NetError::make(net::NetError::Kind::Connect, "https://u:pw@h/x")),
       AgentError::Kind::Network, "network error: could not connect: https://***@h/x"},
      {LlmClientError::api_error("OpenAI", 429, "slow down"), AgentError::Kind::LlmApi,
       "LLM API error from OpenAI: 429 slow down"},
      {LlmClientError::missing_api_key("Anthropic"), AgentError::Kind::MissingApiKey, "API key not set: Anthropic"},
      {LlmClientError::invalid_api_key_bytes(5), AgentError::Kind::Config,
       "configuration error: per-request api_key contains a control character or non-ASCII byte (len=5)"},
      {LlmClientError::unsupported_provider("mystery-1"), AgentError::Kind::UnknownProvider,
       "LLM provider detection failed for model 'mystery-1': unknown prefix"},
      {LlmClientError::deserialization("missing choices"), AgentError::Kind::Serialization,
       "serialization error: missing choices"},
      {LlmClientError::no_keys_configured(), AgentError::Kind::Config,
       "configuration error: no API keys configured; set OPENAI_API_KEY, ANTHROPIC_API_KEY, or GOOGLE_API_KEY"},
      {LlmClientError::ssrf_blocked("URL points to private network"), AgentError::Kind::Config,
       "configuration error: URL points to private network"},
      {LlmClientError::egress_refused("refused"), AgentError::Kind::Other, "refused"},
      {LlmClientError::non_finite_sampling("temperature", NAN), AgentError::Kind::Config,
       "configuration error: sampling field 'temperature' must be finite, got NaN"},
      {LlmClientError::retries_exhausted(4, "HTTP error: reset"), AgentError::Kind::Network,
       "network error: retries exhausted after 4 attempts: HTTP error: reset"},
      {LlmClientError::deployment_model_missing("vertex_endpoint"), AgentError::Kind::Config,
       "configuration error: deployment preset 'vertex_endpoint' requires a model id but none was set"},
      {LlmClientError::model_id_rejected(SpliceSafetyError::path_traversal("a/../b")), AgentError::Kind::Config,
       "configuration error: value contains a '..' path-traversal segment (len=6, fp=83d5e458)"},
      {LlmClientError::model_id_rejected(SpliceSafetyError::charset("a b")), AgentError::Kind::Config,
       "configuration error: value failed splice-safety charset check (len=3, fp=04833892)"},
      {LlmClientError::auth(AuthError::invalid_api_key("api_key_bearer", 10)), AgentError::Kind::Config,
       "configuration error: auth strategy 'api_key_bearer' api_key contains a control character or non-ASCII "
       "byte (len=10)"},
      {LlmClientError::bedrock_preset(DeploymentError::endpoint(EndpointErrorKind::Private)),
       AgentError::Kind::Config, "configuration error: endpoint targets a private network address"},
      {LlmClientError::bedrock_preset(DeploymentError::auth(AuthError::region_not_allowed("us-west-1"))),
       AgentError::Kind::Config, "configuration error: region not in allowlist: us-west-1"},
      {LlmClientError::from_env(FromEnvError::unsupported_scheme("Groq")), AgentError::Kind::Config,
       "configuration error: unsupported deployment scheme: Groq"},
  };
  for (const Case& c : cases) {
    const AgentError converted = AgentError::from_llm_client_error(c.from);
    EXPECT_EQ(converted.kind(), c.kind) << c.from.kind_name();
    EXPECT_EQ(converted.to_string(), c.text) << c.from.kind_name();
  }
}

TEST(AgentErrorText, TransportTextsLoseEveryUrlPassword) {
  const auto error = LlmClientError::http(net::NetError::make(
      net::NetError::Kind::Connect, "redirect from https://u:pw@h/ to postgres://admin:hunter2@db:5432/x"));
  const std::string text = AgentError::from_llm_client_error(error).to_string();
  EXPECT_TRUE(text.starts_with("network error: ")) << text;
  EXPECT_EQ(text.find("pw@"), std::string::npos) << text;
  EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
}

TEST(BudgetReservationRefusalText, FiveAmountsInOrder) {
  EXPECT_EQ((BudgetReservationRefusal{500, 1000, 300, 400, 300}.to_string()),
            "budget exceeded: cannot reserve 500 microdollars (allocated=1000, reserved=300, committed=400, "
            "remaining=300)");
  EXPECT_EQ((BudgetReservationRefusal{18446744073709551615ULL, 0, 0, 0, 0}.to_string()),
            "budget exceeded: cannot reserve 18446744073709551615 microdollars (allocated=0, reserved=0, "
            "committed=0, remaining=0)");
}

TEST(AuthErrorText, NineKinds) {
  expect_texts({
      {AuthError::no_credential("azure_entra").to_string(), "auth strategy 'azure_entra' has no credential configured"},
      {AuthError::rejected_by_upstream("azure_openai", value_fingerprint("my-res-")).to_string(),
       "auth strategy 'azure_openai' rejected by upstream (fingerprint: 3eb57383)"},
      {AuthError::credential_expired().to_string(), "auth credential expired; refresh required"},
      {AuthError::region_not_allowed("EU").to_string(), "region not in allowlist: EU"},
      {AuthError::invalid_region_format("us_east").to_string(), "invalid AWS region format: us_east"},
      {AuthError::region_required("aws_sigv4").to_string(),
       "auth strategy 'aws_sigv4' requires a region; set AWS_REGION"},
      {AuthError::unsupported_credential_type("impersonated", "gcp_oauth").to_string(),
       "unsupported GCP credential type 'impersonated' for strategy 'gcp_oauth'"},
      {AuthError::unsupported_configuration("gcp_metadata", "no runtime").to_string(),
       "auth strategy 'gcp_metadata' unsupported configuration: no runtime"},
      {AuthError::invalid_api_key("api_key_bearer", 10).to_string(),
       "auth strategy 'api_key_bearer' api_key contains a control character or non-ASCII byte (len=10)"},
  });
}

TEST(EndpointErrorText, SixKindsAndTheWrappers) {
  const char* texts[] = {"endpoint scheme must be http or https",     "endpoint targets a private network address",
                         "endpoint targets a loopback address",       "endpoint targets a link-local address",
                         "endpoint targets a cloud metadata service", "endpoint URL is not a valid URL"};
  for (std::uint8_t i = 0; i < 6; ++i) {
    const auto kind = static_cast<EndpointErrorKind>(i);
    EXPECT_EQ(endpoint_error_text(kind), texts[i]);
    EXPECT_EQ(DeploymentError::endpoint(kind).to_string(), texts[i]);
    EXPECT_EQ(FromEnvError::endpoint(kind).to_string(), texts[i]);
  }
  EXPECT_EQ(endpoint_error_text(static_cast<EndpointErrorKind>(6)), "");
  const CredentialOrEndpointError region = DeploymentError::auth(AuthError::region_not_allowed("mars-1"));
  EXPECT_EQ(region.to_string(), "region not in allowlist: mars-1");
  EXPECT_EQ(region.kind(), DeploymentError::Kind::Auth);
}

TEST(FromEnvErrorText, ThirteenKinds) {
  const DeploymentError vertex = DeploymentError::auth(AuthError::rejected_by_upstream("gcp_oauth", "a2a39ecb"));
  expect_texts({
      {FromEnvError::unsupported_scheme("groq").to_string(), "unsupported deployment scheme: groq"},
      {FromEnvError::not_selectable("azure_openai").to_string(),
       "provider 'azure_openai' is not selectable via QUORVEL_LLM_PROVIDER; construct it via "
       "LlmClient::from_deployment(...)"},
      {FromEnvError::grammar_violation("groq", "expected `{model}`").to_string(),
       "deployment URI grammar violation for scheme 'groq': expected `{model}`"},
      {FromEnvError::invalid_preset_name("Bad Name").to_string(),
       "preset name failed regex ^[a-z][a-z0-9_]{0,31}$ (fingerprint " + value_fingerprint("Bad Name") + ")"},
      {FromEnvError::invalid_api_key_env_name("").to_string(),
       "api_key_env value failed regex ^[A-Z][A-Z0-9_]*$ (fingerprint 84222325)"},
      {FromEnvError::missing_env_var("AWS_BEARER_TOKEN_BEDROCK").to_string(),
       "required environment variable 'AWS_BEARER_TOKEN_BEDROCK' is not set or empty"},
      {FromEnvError::api_key_env_target_unset("MY_KEY").to_string(),
       "api_key_env target env var is not set or empty (fingerprint " + value_fingerprint("MY_KEY") + ")"},
      {FromEnvError::url_safety("URL points to private network").to_string(),
       "openai_compatible host rejected by url_safety: URL points to private network"},
      {FromEnvError::auth(AuthError::no_credential("gcp_metadata")).to_string(),
       "auth strategy 'gcp_metadata' has no credential configured"},
      {FromEnvError::bedrock_preset(DeploymentError::auth(AuthError::region_not_allowed("us-west-1"))).to_string(),
       "region not in allowlist: us-west-1"},
      {FromEnvError::vertex_preset(vertex).to_string(),
       "auth strategy 'gcp_oauth' rejected by upstream (fingerprint: a2a39ecb)"},
      {FromEnvError::azure_preset(DeploymentError::endpoint(EndpointErrorKind::CloudMetadata)).to_string(),
       "endpoint targets a cloud metadata service"},
      {FromEnvError::endpoint(EndpointErrorKind::InvalidUrl).to_string(), "endpoint URL is not a valid URL"},
  });
  // The names a caller chose are kept as fingerprints only.
  EXPECT_EQ(FromEnvError::invalid_preset_name("Bad Name").to_string().find("Bad Name"), std::string::npos);
  EXPECT_EQ(FromEnvError::vertex_preset(vertex).kind(), FromEnvError::Kind::VertexPreset);
}

TEST(RetrievalErrorText, FourKinds) {
  expect_texts({
      {RetrievalError::embedding_call_failed(LlmClientError::missing_api_key("OpenAI")).to_string(),
       "embedding call failed: missing API key for provider: OpenAI"},
      {RetrievalError::embedding_space_mismatch(3, "text-v1", "image-v2").to_string(),
       "embedding-space mismatch at candidate 3: query space 'text-v1' != candidate space 'image-v2'"},
      {RetrievalError::dimension_mismatch(2, 768, 512).to_string(),
       "embedding dimension mismatch at candidate 2: query dim 768 != candidate dim 512"},
      {RetrievalError::empty_query().to_string(),
       "empty query embedding: cannot fine-rank against a zero-dimension query vector"},
  });
}

TEST(SpliceSafety, CharsetFirstThenTraversal) {
  struct Case {
    std::string value;
    const char* refusal;  // "" passes
  };
  const Case cases[] = {
      {"anthropic.claude-3-5-sonnet-20240620-v1:0", ""},
      {"org/model@v2_x", ""},
      {"a..b", ""},
      {".", ""},
      {std::string(256, 'm'), ""},
      {"", "value failed splice-safety charset check (len=0, fp=84222325)"},
      {std::string(257, 'x'), "value failed splice-safety charset check (len=257, fp=3054d307)"},
      {"a b", "value failed splice-safety charset check (len=3, fp=04833892)"},
      {"../a b", "value failed splice-safety charset check (len=6, fp=" /* charset wins */},
      {"..", "value contains a '..' path-traversal segment (len=2, fp=b4a03f2d)"},
      {"a/../b", "value contains a '..' path-traversal segment (len=6, fp=83d5e458)"},
  };
  for (const Case& c : cases) {
    auto checked = check_splice_safe(c.value);
    const std::string got = checked ? std::string() : checked.error().to_string();
    if (std::string_view(c.refusal).ends_with("fp=")) {
      EXPECT_TRUE(got.starts_with(c.refusal)) << got;
    } else {
      EXPECT_EQ(got, c.refusal) << c.value;
    }
  }
  EXPECT_EQ(SpliceSafetyError::charset("a b").get<SpliceSafetyError::Charset>()->len, 3U);
}

TEST(ValueFingerprint, LowBitsOfFnv1a) {
  EXPECT_EQ(value_fingerprint(""), "84222325");
  EXPECT_EQ(value_fingerprint("a b"), "04833892");
  EXPECT_EQ(value_fingerprint(std::string(257, 'x')), "3054d307");
  EXPECT_EQ(value_fingerprint("gpt-4o"), "c201b1ec");
}

}  // namespace
}  // namespace quorvel::tamrix
